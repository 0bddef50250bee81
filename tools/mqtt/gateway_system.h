// SPDX-License-Identifier: MIT
// The system's side of kel900-mqtt: the stop request, the host name, who may read the password
// file, and whether the broker connection can use TLS. POSIX in gateway_system_posix.cpp (SIGINT
// and SIGTERM, mode bits), Windows in gateway_system_windows.cpp (the console's control events, the
// file's access list); CMake compiles one of them.
#pragma once

#include <string>

namespace mqtt_gateway::sys {

// Ctrl-C and SIGTERM (POSIX), Ctrl-C, Ctrl-Break, closing the console, logging off and shutting
// down (Windows) become a stop request. Called before any other thread starts (POSIX: the signals
// are blocked in every thread and taken by WaitForStopRequest only; SIGPIPE is ignored).
void CatchStopRequests();
// The main thread's wait: true when a stop request came within `milliseconds` (it blocks that long
// at most).
bool WaitForStopRequest(int milliseconds);
// Called by the main thread last, once the gateway has stopped (the motors stopped, the broker
// told). Windows ends the process when the handler of a close or shutdown event returns, so that
// handler, on the system's thread, waits for this.
void Stopped();

// This machine's host name for the default id ("" when it has none).
std::string HostName();

// Whether the password file at `path` is kept from other users: false, with the reason in `error`,
// when it can't be checked or others may read it; `warning` tells of a lesser exposure (POSIX: its
// group may read it).
bool PasswordFileIsPrivate(const std::string& path, std::string* error, std::string* warning);

// Whether this build's libmosquitto has TLS (mqtts:// brokers, --ca).
bool HasTls();

}  // namespace mqtt_gateway::sys
