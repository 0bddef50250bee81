// SPDX-License-Identifier: MIT
// Ctrl-C, Ctrl-Break and closing the console window (SetConsoleCtrlHandler): the system calls the
// handler on a thread of its own. It waits for the library call in progress, stops a motor whose
// move is under way (its ready flag reads 0), closes the port and ends kelctl with 130 (128 + the
// number of SIGINT, as on POSIX), or 143 when the console closes.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "kel900.h"
#include "session.h"

namespace kelctl::session {
namespace {

constexpr int kMotors = 4;
std::atomic<bool> gStop{false};
std::function<void()> gBeforeExit;
std::atomic<bool> gHandling{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (gHandling.exchange(true)) {
    Sleep(INFINITE);  // the first event's handler ends the process
  }
  gStop.store(true);
  LibraryMutex().lock();  // never released: nothing may call the library after the close
  if (KelGetPort() > 0) {
    for (int motor = 0; motor < kMotors; ++motor) {
      if (MotorGetReadyFlag(motor) == 0) MotorStop(motor);
    }
  }
  PortClose();  // with no port open this only reports 35
  if (gBeforeExit) gBeforeExit();
  std::fflush(stdout);
  const int signalNumber = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 15;
  ExitProcess(static_cast<UINT>(128 + signalNumber));
}

}  // namespace

std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

bool StopRequested() { return gStop.load(); }

void BlockTerminationSignals() {}  // the console's events come to the handler alone

void HandleTerminationSignals(std::function<void()> beforeExit) {
  gBeforeExit = std::move(beforeExit);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace kelctl::session
