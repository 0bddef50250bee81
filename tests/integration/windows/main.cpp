// SPDX-License-Identifier: MIT
// The Windows integration program runs every test in a process of its own: the DLL's records are
// process-wide and it cannot be unloaded and loaded again in one process under Wine, so a fresh
// process is how each test starts from the library's load state. The parent lists the tests that
// --gtest_filter selects, starts itself once per test with that test alone, shows each child's
// output when it did not pass, and ends with GoogleTest's closing lines. With --in-process (or in a
// child) it is an ordinary GoogleTest program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kChildVariable = "KEL900_TEST_CHILD";
constexpr DWORD kChildLimitMs = 180000;

// GoogleTest's filter syntax: positive patterns, then optionally '-' and negative ones, each list
// separated by ':'; '*' and '?' wildcards.
bool MatchesPattern(const char* pattern, const char* name) {
  for (;; ++pattern, ++name) {
    switch (*pattern) {
      case '\0':
      case ':':
        return *name == '\0';
      case '?':
        if (*name == '\0') return false;
        break;
      case '*':
        return (*name != '\0' && MatchesPattern(pattern, name + 1)) ||
               MatchesPattern(pattern + 1, name);
      default:
        if (*pattern != *name) return false;
        break;
    }
  }
}

bool MatchesList(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  for (;;) {
    if (MatchesPattern(patterns.c_str() + start, name.c_str())) return true;
    const size_t colon = patterns.find(':', start);
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

bool Selected(const std::string& filter, const std::string& name) {
  const size_t dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  return MatchesList(positive.empty() ? "*" : positive, name) &&
         (negative.empty() || !MatchesList(negative, name));
}

struct ChildOutcome {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 1;
  DWORD startError = 0;  // GetLastError of the last failed start
  std::string output;
};

// Runs this program with one test selected; its standard output and error are collected.
ChildOutcome RunChild(const std::string& testName) {
  ChildOutcome outcome;
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return outcome;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return outcome;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::string commandLine = std::string("\"") + self + "\" --gtest_filter=" + testName;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION child = {};
  SetEnvironmentVariableA(kChildVariable, "1");
  // Wine can fail a process start now and then while many start at once (the Wine runs go side
  // by side): a few tries, a moment apart.
  BOOL created = FALSE;
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    if (attempt > 0) Sleep(200);
    created = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &child);
    if (!created) outcome.startError = GetLastError();
  }
  SetEnvironmentVariableA(kChildVariable, nullptr);
  CloseHandle(writeEnd);
  if (!created) {
    CloseHandle(readEnd);
    return outcome;
  }
  outcome.started = true;
  CloseHandle(child.hThread);

  // Read until the child (and anything it started) closes the pipe, within the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildLimitMs);
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // closed
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        outcome.timedOut = true;
        TerminateProcess(child.hProcess, 99);
        break;
      }
      if (WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) {
        // Ended: what it wrote is in the pipe; a grandchild holding the pipe does not keep us.
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
          break;
        }
      }
      continue;
    }
    DWORD got = 0;
    if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] != '\r') outcome.output += buffer[i];  // the child's text mode wrote CR LF
    }
  }
  WaitForSingleObject(child.hProcess, 5000);
  GetExitCodeProcess(child.hProcess, &outcome.exitCode);
  CloseHandle(child.hProcess);
  CloseHandle(readEnd);
  return outcome;
}

// The message of a skipped test: GoogleTest prints it after a line "Skipped".
std::string SkipReason(const std::string& output) {
  const size_t start = output.find("Skipped\n");
  if (start == std::string::npos) return "";
  const size_t end = output.find("[  SKIPPED ]", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int RunEachTestInItsOwnProcess() {
  const std::string filter = GTEST_FLAG_GET(filter);
  std::vector<std::string> names;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
      const bool disabled = name.find("DISABLED_") != std::string::npos;
      if (Selected(filter, name) && (!disabled || GTEST_FLAG_GET(also_run_disabled_tests))) {
        names.push_back(name);
      }
    }
  }

  std::vector<std::string> failed;
  int passed = 0;
  int skipped = 0;
  const auto started = std::chrono::steady_clock::now();
  std::printf("[==========] Running %zu tests, each in a process of its own.\n", names.size());
  for (const std::string& name : names) {
    std::printf("[ RUN      ] %s\n", name.c_str());
    std::fflush(stdout);
    const auto testStart = std::chrono::steady_clock::now();
    const ChildOutcome outcome = RunChild(name);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - testStart)
                             .count();
    // A skipped test closes with "[  PASSED  ] 0 tests." and "[  SKIPPED ] 1 test.".
    const bool passedOne = outcome.output.find("[  PASSED  ] 1 test.") != std::string::npos;
    const bool skippedOne = outcome.output.find("[  SKIPPED ] 1 test") != std::string::npos;
    if (outcome.started && !outcome.timedOut && outcome.exitCode == 0 &&
        (passedOne || skippedOne)) {
      if (skippedOne) {
        ++skipped;
        std::printf("%s[  SKIPPED ] %s (%lld ms)\n", SkipReason(outcome.output).c_str(),
                    name.c_str(), ms);
      } else {
        ++passed;
        std::printf("[       OK ] %s (%lld ms)\n", name.c_str(), ms);
      }
    } else {
      failed.push_back(name);
      std::fputs(outcome.output.c_str(), stdout);
      if (!outcome.started) {
        std::printf("could not start the test's process (error %lu)\n", outcome.startError);
      }
      if (outcome.timedOut) std::printf("ended after %lu ms without an end\n", kChildLimitMs);
      std::printf("[  FAILED  ] %s (%lld ms; exit code %lu)\n", name.c_str(), ms,
                  static_cast<unsigned long>(outcome.exitCode));
    }
    std::fflush(stdout);
  }
  const long long total = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
  std::printf("[==========] %zu tests ran. (%lld ms total)\n", names.size(), total);
  std::printf("[  PASSED  ] %d tests.\n", passed);
  if (skipped > 0) std::printf("[  SKIPPED ] %d tests.\n", skipped);
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  }
  return failed.empty() ? 0 : 1;
}

bool HasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == wanted) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool inProcess = HasArgument(argc, argv, "--in-process");
  testing::InitGoogleTest(&argc, argv);
  if (inProcess || std::getenv(kChildVariable) != nullptr || GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  return RunEachTestInItsOwnProcess();
}
