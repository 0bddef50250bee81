// SPDX-License-Identifier: MIT
// kel900.dll as an application sees it: loaded with LoadLibraryA, every export resolved by name and
// by ordinal. Each test case loads it afresh, so it starts from the library's load-time state.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "kel900.h"

namespace kelwin {

struct ExportEntry {
  const char* name;
  int ordinal;
};
// The export list, generated from the .def.
const std::vector<ExportEntry>& ExportList();

// The DLL to load: a name (searched from the program's folder) or a path; set from the command
// line.
void SetLibraryPath(const std::string& path);
const std::string& LibraryPath();

class Library {
 public:
  Library();   // loads the DLL and resolves the exports; ASSERTs that both worked
  ~Library();  // unloads it, when still loaded
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  HMODULE Module() const { return module_; }
  // Unloads now (FreeLibrary); false when FreeLibrary failed.
  bool Unload();

  // One typed pointer per export, named as the function, taken from the by-name lookup.
#define KEL900_EXPORT(name, ordinal) decltype(&::name) name = nullptr;
#include "kel900_exports.inc"
#undef KEL900_EXPORT

  // Exports whose by-name and by-ordinal lookups failed or disagreed, as "Name@ordinal: why".
  std::vector<std::string> resolveProblems;

 private:
  HMODULE module_ = nullptr;
};

}  // namespace kelwin
