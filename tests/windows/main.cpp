// SPDX-License-Identifier: MIT
// kel900_win_tests [--dll PATH] [--only TEXT]   runs every case (those whose name contains TEXT),
//                                               each in a child process of its own
// kel900_win_tests [--dll PATH] --case NAME     runs one case in this process
// kel900_win_tests --exit-with-port-open PATH   the child process of
// Unload.ProcessExitWithPortOpenEnds
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"
#include "library.h"
#include "unload_child.h"

int main(int argc, char** argv) {
  const char* filter = nullptr;
  const char* oneCase = nullptr;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], kelwin::kUnloadChildFlag) == 0 && hasValue) {
      kelwin::RunUnloadChild(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--dll") == 0 && hasValue) {
      kelwin::SetLibraryPath(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
      filter = argv[++i];
    } else if (std::strcmp(argv[i], "--case") == 0 && hasValue) {
      oneCase = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kel900_win_tests [--dll PATH] [--only TEXT | --case NAME]\n");
      return 2;
    }
  }
  if (oneCase != nullptr) return kelwin::RunOneCase(oneCase);
  const std::string childArguments = "--dll \"" + kelwin::LibraryPath() + "\"";
  return kelwin::RunAllCases(filter, childArguments) == 0 ? 0 : 1;
}
