// SPDX-License-Identifier: MIT
// The system's side of the panel: IP addresses, random bytes, the listening socket and the
// connections' sockets, and the stop request. POSIX in panel_system_posix.cpp (BSD sockets,
// SIGINT and SIGTERM), Windows in panel_system_windows.cpp (Winsock, the console's control
// events); CMake compiles one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace panel::sys {

// A file descriptor on POSIX, a SOCKET on Windows: both fit.
using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

// True when `text` is a numeric IPv4 (ipv6 false) or IPv6 (ipv6 true) address.
bool IsIpAddress(const std::string& text, bool ipv6);

// `count` bytes from the system's cryptographic random source.
void RandomBytes(unsigned char* bytes, size_t count);

// A socket bound to address:port (port 0: any free port) and listening, with the port it got. The
// port is the panel's alone: a second panel on a port in use fails here, and a restarted panel
// takes its port at once. False, with the reason in `error`, when it can't.
bool Listen(const std::string& address, int port, Socket& socket, int& boundPort,
            std::string& error);
void DisableDelay(Socket socket);  // TCP_NODELAY: replies are small and whole
void ShutDown(Socket socket);      // both directions; the socket stays open until closed
// Writes `bytes` (a few hundred: it does not wait for room) and ends the sending side, for a last
// word on a connection that is being dropped.
void SendLastWords(Socket socket, const std::string& bytes);
void Close(Socket socket);

// Ctrl-C and SIGTERM (POSIX), the console's control events (Windows) become a stop request.
// CatchStopRequests comes before any other thread starts (POSIX: the signals are blocked in every
// thread and taken by WaitForStopRequest only). RequestStop ends the wait from within.
void CatchStopRequests();
void WaitForStopRequest();
void RequestStop();

}  // namespace panel::sys
