// SPDX-License-Identifier: MIT
// Ctrl-C, Ctrl-Break and closing the console window (SetConsoleCtrlHandler): the system calls the
// handler on a thread of its own. A Ctrl-C the interrupt handler takes (the interactive console:
// the line is cleared, or the running command stops) leaves kelctl running, as SIGINT does on
// POSIX. Any other event ends kelctl: the handler waits for the library call in progress, runs the
// before-close hook (the motors kelctl set going are stopped), closes the port and exits with 130
// (128 + the number of SIGINT, as on POSIX), or 143 when the console closes.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "kel900.h"
#include "session.h"

namespace kelctl::session {
namespace {

std::atomic<bool> gStop{false};
std::function<void()> gBeforeExit;
std::atomic<bool> gEnding{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT && !gEnding.load() && TakeInterrupt()) return TRUE;
  if (gEnding.exchange(true)) {
    Sleep(INFINITE);  // the first ending event's handler ends the process
  }
  gStop.store(true);
  LibraryMutex().lock();  // never released: nothing may call the library after the close
  RunBeforeClose();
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

bool StopRequested() { return gStop.load() || CommandStopRequested(); }

void WaitIfEnding() {
  if (!gStop.load()) return;
  Sleep(INFINITE);  // the handler closes the port and ends the process
}

void BlockTerminationSignals() {}  // the console's events come to the handler alone

void HandleTerminationSignals(std::function<void()> beforeExit) {
  gBeforeExit = std::move(beforeExit);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace kelctl::session
