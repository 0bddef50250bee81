// SPDX-License-Identifier: MIT
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "kel900.h"
#include "session.h"

namespace kelctl::session {
namespace {

std::atomic<bool> gStop{false};

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

bool StopRequested() { return gStop.load() || CommandStopRequested(); }

void WaitIfEnding() {
  if (!gStop.load()) return;
  for (;;) pause();
}

void BlockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void HandleTerminationSignals(std::function<void()> beforeExit) {
  std::thread([beforeExit = std::move(beforeExit)] {
    const sigset_t signals = TerminationSignals();
    int signal = 0;
    for (;;) {
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal == SIGINT && TakeInterrupt()) continue;
      break;
    }
    gStop.store(true);
    LibraryMutex().lock();  // never released: nothing may call the library after the close
    RunBeforeClose();
    PortClose();  // with no port open this only reports 35
    if (beforeExit) beforeExit();
    std::fflush(stdout);
    _exit(128 + signal);
  }).detach();
}

}  // namespace kelctl::session
