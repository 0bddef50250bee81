// SPDX-License-Identifier: MIT
// The session's end on SIGINT and SIGTERM: the port is closed before kelctl exits, also when the
// signal comes during a library call (kelctl waits for the call to return, which it does within its
// reply time-out) or while the console waits for a line.
#pragma once
#include <functional>
#include <mutex>

namespace kelctl::session {

// Held by kelctl while it is inside the library, so that the close never runs beside a call.
std::mutex& LibraryMutex();

// True once a signal arrived, or the console asked the running command to stop: long waits of
// kelctl's own (a motor move it polls) end early.
bool StopRequested();

// The console's Ctrl-C during a command: that command's waits end; cleared before the next one.
void RequestCommandStop();
void ClearCommandStop();
bool CommandStopRequested();

// Called on the signal thread for SIGINT: true when the console took it (a line to clear, a command
// to stop), so kelctl goes on; false (or none set) ends kelctl as SIGTERM does.
void SetInterruptHandler(std::function<bool()> handler);
bool TakeInterrupt();

// Runs on the signal thread with the library held, before the port is closed: stops the motors
// kelctl set in motion.
void SetBeforeClose(std::function<void()> hook);
void RunBeforeClose();

// When a signal is ending kelctl: waits for the signal thread to close the port and exit, so that
// the exit status is 128 + the signal. Returns at once otherwise.
void WaitIfEnding();

// Blocks SIGINT and SIGTERM in this thread and every thread started after it: call first in main.
void BlockTerminationSignals();

// Starts the thread that takes the signals. On one (a SIGINT the interrupt handler does not take):
// waits for the library, runs the before-close hook, closes the port, runs `beforeExit` (terminal
// and history), and exits with 128 + the signal number.
void HandleTerminationSignals(std::function<void()> beforeExit);

}  // namespace kelctl::session
