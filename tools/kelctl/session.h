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

// True once a signal arrived: long waits of kelctl's own (a motor move it polls) end early.
bool StopRequested();

// Blocks SIGINT and SIGTERM in this thread and every thread started after it: call first in main.
void BlockTerminationSignals();

// Starts the thread that takes the signals. On one: waits for the library, closes the port, runs
// `beforeExit` (terminal and history), and exits with 128 + the signal number.
void HandleTerminationSignals(std::function<void()> beforeExit);

}  // namespace kelctl::session
