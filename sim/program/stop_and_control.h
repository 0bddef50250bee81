// SPDX-License-Identifier: MIT
// What kel900-sim does differently per system: how it is told to stop (SIGINT and SIGTERM on
// POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows) and where its control lines come
// from (a FIFO on POSIX; on Windows a named pipe \\.\pipe\NAME it creates, or a file or FIFO that
// exists, read as a stream). stop_and_control_posix.cpp, stop_and_control_windows.cpp.
#pragma once

#include <functional>
#include <string>

namespace kelsim::program {

// Before any thread starts: the stop requests are taken by RunUntilStopped from here on.
void CatchStopRequests();

// Opens the control channel at `path`; false when it cannot.
bool OpenControl(const std::string& path);

// Until a stop request: every control line (without its newline and a CR before it) goes to
// `onLine`, one at a time; none after it returns.
void RunUntilStopped(const std::function<void(const std::string& line)>& onLine);

// A stop request from inside the program (any thread): RunUntilStopped returns as on a signal.
void RequestStop();

// Closes the control channel and removes a FIFO that OpenControl created.
void CloseControl();

}  // namespace kelsim::program
