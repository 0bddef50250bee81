// SPDX-License-Identifier: MIT
#include "harness.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelwin {
namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSkipped = 3;
constexpr DWORD kCaseLimitMs = 120000;

struct Case {
  std::string name;  // "Suite.Name"
  TestBody body;
};

std::vector<Case>& Registry() {
  static std::vector<Case> cases;
  return cases;
}

struct CaseEnd {
  bool skipped;
  std::string reason;
};

int gFailuresInCase = 0;

// Runs `commandLine` with this program's standard handles and waits; the exit code, or -1 when the
// process could not be started or had to be ended after kCaseLimitMs.
int RunChild(std::string commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return -1;
  }
  CloseHandle(child.hThread);
  int result = -1;
  if (WaitForSingleObject(child.hProcess, kCaseLimitMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    result = static_cast<int>(code);
  } else {
    std::printf("    the case did not end within %lu s: stopped\n", kCaseLimitMs / 1000);
    TerminateProcess(child.hProcess, 99);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  CloseHandle(child.hProcess);
  return result;
}

}  // namespace

TestRegistration::TestRegistration(const char* suite, const char* name, TestBody body) {
  Registry().push_back({std::string(suite) + "." + name, body});
}

void RecordFailure(const char* file, int line, const std::string& what) {
  const char* base = std::strrchr(file, '/');
  std::printf("    %s:%d: failed: %s\n", base ? base + 1 : file, line, what.c_str());
  std::fflush(stdout);
  ++gFailuresInCase;
}

void Skip(const std::string& reason) { throw CaseEnd{true, reason}; }
void AbortCase() { throw CaseEnd{false, ""}; }

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int RunOneCase(const char* name) {
  const auto found = std::find_if(Registry().begin(), Registry().end(),
                                  [&](const Case& c) { return c.name == name; });
  if (found == Registry().end()) {
    std::printf("no case %s\n", name);
    return kExitFailed;
  }
  std::printf("RUN  %s\n", name);
  std::fflush(stdout);
  const DWORD start = GetTickCount();
  bool skipped = false;
  std::string reason;
  try {
    found->body();
  } catch (const CaseEnd& end) {
    skipped = end.skipped && gFailuresInCase == 0;
    reason = end.reason;
  }
  const unsigned long ms = GetTickCount() - start;
  int code = kExitPassed;
  if (skipped) {
    std::printf("SKIP %s: %s\n", name, reason.c_str());
    code = kExitSkipped;
  } else if (gFailuresInCase == 0) {
    std::printf("PASS %s (%lu ms)\n", name, ms);
  } else {
    std::printf("FAIL %s (%lu ms)\n", name, ms);
    code = kExitFailed;
  }
  std::fflush(stdout);
  return code;
}

// Suites in the order of the layers they exercise; cases keep their order within a suite.
int SuiteRank(const std::string& name) {
  static const char* const kOrder[] = {"Exports.",  "Status.",   "Ports.",
                                       "Commands.", "BaudRate.", "Unload."};
  for (int i = 0; i < static_cast<int>(sizeof kOrder / sizeof kOrder[0]); ++i) {
    if (name.rfind(kOrder[i], 0) == 0) return i;
  }
  return static_cast<int>(sizeof kOrder / sizeof kOrder[0]);
}

int RunAllCases(const char* filter, const std::string& childArguments) {
  std::stable_sort(Registry().begin(), Registry().end(), [](const Case& a, const Case& b) {
    return SuiteRank(a.name) < SuiteRank(b.name);
  });
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  int passed = 0;
  int failed = 0;
  for (const Case& c : Registry()) {
    if (filter != nullptr && c.name.find(filter) == std::string::npos) continue;
    const int code =
        RunChild("\"" + std::string(self) + "\" " + childArguments + " --case " + c.name);
    if (code == kExitPassed) {
      ++passed;
    } else if (code != kExitSkipped) {
      if (code != kExitFailed) std::printf("FAIL %s (exit code %d)\n", c.name.c_str(), code);
      ++failed;
    }
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  return failed;
}

}  // namespace kelwin
