// SPDX-License-Identifier: MIT
// Unloading the DLL with a port open, in kel900_unload_probe.exe (this program imports the DLL, so
// FreeLibrary here would not unload it): FreeLibrary on a helper thread (DLL_PROCESS_DETACH under
// the loader lock) returns within a bound and lets the port go, and a process that exits with the
// port open ends. Through ser2net, which serves one connection at a time, the next open succeeding
// shows that the unload closed the probe's connection.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

// kel900_unload_probe's exit codes.
constexpr DWORD kProbeFreedAndReleased = 0;
constexpr DWORD kProbeExitedWithPortOpen = 42;
constexpr DWORD kProbeLimitMs = 20000;

std::string ProbePath() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + "kel900_unload_probe.exe";
}

class Probe {
 public:
  explicit Probe(const std::string& arguments) {
    std::string commandLine = "\"" + ProbePath() + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &child)) {
      CloseHandle(child.hThread);
      process_ = child.hProcess;
    }
  }
  ~Probe() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  HANDLE Process() const { return process_; }
  // The exit code once it has ended within the bound; STILL_ACTIVE otherwise.
  DWORD ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_, kProbeLimitMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_, &code);
    }
    return code;
  }

 private:
  HANDLE process_ = nullptr;
};

using Unload = SimulatorTest;

// The port the probe left is free again: opened and answered within a bound. ser2net may take a
// moment to see the probe's connection end, and refuses a new one until then ("Port already in
// use"), each refusal taking up to the RFC 2217 answer wait.
void ExpectThePortOpensAgain(RemoteSimulator& sim) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int refused = 0;
  while (PortOpen(kSimPort) != 1) {
    ++refused;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the port stayed taken (" << refused << " opens refused)";
  }
  if (refused > 0) std::printf("the port opened after %d refused opens\n", refused);
  sim.ClearLog();
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(sim.Lines(), (LineList{"PRA"}));
}

TEST_F(Unload, FreeLibraryWithThePortOpenReturnsAndClosesThePort) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE freed = CreateEventA(&inheritable, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(freed, nullptr);
  ASSERT_NE(release, nullptr);
  Probe probe("free " + std::to_string(reinterpret_cast<uintptr_t>(freed)) + " " +
              std::to_string(reinterpret_cast<uintptr_t>(release)));
  ASSERT_NE(probe.Process(), nullptr) << "cannot start " << ProbePath();
  const HANDLE either[] = {freed, probe.Process()};
  const DWORD woken = WaitForMultipleObjects(2, either, FALSE, kProbeLimitMs);
  ASSERT_EQ(woken, WAIT_OBJECT_0) << "the probe ended first or did not free the DLL in time";
  EXPECT_EQ(sim.Lines(), (LineList{"PRA"}));
  // The probe is still running, with the DLL gone from it.
  ExpectThePortOpensAgain(sim);
  SetEvent(release);
  EXPECT_EQ(probe.ExitCode(), kProbeFreedAndReleased);
  CloseHandle(freed);
  CloseHandle(release);
}

TEST_F(Unload, AProcessExitingWithThePortOpenEnds) {
  const auto start = std::chrono::steady_clock::now();
  Probe probe("exit");
  ASSERT_NE(probe.Process(), nullptr) << "cannot start " << ProbePath();
  EXPECT_EQ(probe.ExitCode(), kProbeExitedWithPortOpen);
  // Load, open (its pause), one command and the exit take about a second. At the exit the system
  // has already ended the receive thread, so the close reads the server's answers to the DTR drop
  // and the purge itself rather than waiting for a thread that no longer runs (an RFC 2217 port
  // once took 2 s for each).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_EQ(sim.Lines(), (LineList{"PRA"}));
  ExpectThePortOpensAgain(sim);
}

}  // namespace
}  // namespace kel::testing
