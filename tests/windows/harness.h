// SPDX-License-Identifier: MIT
// A small test harness for the Win32 test program. Every case runs in a process of its own (the
// program starts itself with --case NAME), so each one loads the DLL into a fresh process, and a
// case that hangs or crashes is reported as failed while the others still run. Checks record a
// failure and go on; ASSERT ends the case; Skip ends it as skipped. The closing line is "N passed,
// N failed".
#pragma once
#include <sstream>
#include <string>

namespace kelwin {

using TestBody = void (*)();
struct TestRegistration {
  TestRegistration(const char* suite, const char* name, TestBody body);
};

// Starts one child process per case whose "Suite.Name" contains `filter` (all when null), prints
// the closing line and returns the number of failed cases. `childArguments` go to every child.
int RunAllCases(const char* filter, const std::string& childArguments);
// Runs the one case named "Suite.Name" in this process; the exit code tells the outcome.
int RunOneCase(const char* name);

void RecordFailure(const char* file, int line, const std::string& what);
[[noreturn]] void Skip(const std::string& reason);
[[noreturn]] void AbortCase();

// True inside Wine, where COM ports are not exclusive and a few Wine limits apply.
bool RunningUnderWine();

template <typename A, typename B>
std::string DescribeMismatch(const char* a, const char* b, const A& va, const B& vb) {
  std::ostringstream out;
  out << a << " == " << b << " (" << va << " vs " << vb << ")";
  return out.str();
}

template <typename A, typename B>
bool CheckEqual(const char* file, int line, const char* a, const char* b, const A& va,
                const B& vb) {
  if (va == vb) return true;
  RecordFailure(file, line, DescribeMismatch(a, b, va, vb));
  return false;
}

}  // namespace kelwin

#define KELWIN_CONCAT2(a, b) a##b
#define KELWIN_CONCAT(a, b) KELWIN_CONCAT2(a, b)
#define TEST_CASE(suite, name)                                                                    \
  static void suite##_##name();                                                                   \
  static ::kelwin::TestRegistration KELWIN_CONCAT(registration_, suite##_##name)(#suite, #name,   \
                                                                                 suite##_##name); \
  static void suite##_##name()

#define CHECK(condition) \
  ((condition) ? true : (::kelwin::RecordFailure(__FILE__, __LINE__, #condition), false))
// Each side is evaluated once: a call's result is compared and reported, never called again.
#define CHECK_EQ(a, b) ::kelwin::CheckEqual(__FILE__, __LINE__, #a, #b, (a), (b))
#define ASSERT(condition)                         \
  do {                                            \
    if (!CHECK(condition)) ::kelwin::AbortCase(); \
  } while (0)
