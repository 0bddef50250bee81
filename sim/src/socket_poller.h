// SPDX-License-Identifier: MIT
// The sockets of the simulator's TCP server: one listener, at most one client, and a wake-up that
// any thread may ring, waited on together. Per system: socket_poller_posix.cpp (poll and a pipe),
// socket_poller_windows.cpp (Winsock events).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelsim {

class SocketPoller {
 public:
  SocketPoller();
  ~SocketPoller();
  SocketPoller(const SocketPoller&) = delete;
  SocketPoller& operator=(const SocketPoller&) = delete;

  // Listens on host:port (port 0: any free port); false with `error` set when it cannot.
  bool Listen(const std::string& host, int port, std::string* error);
  int BoundPort() const;
  void CloseListener();
  bool Listening() const;

  struct Ready {
    bool woken = false;
    bool connection = false;  // a client waits to be accepted
    bool readable = false;    // the client sent bytes, or closed its end
    bool writable = false;
  };
  // Waits for the wake-up, a connection (while listening), the client's bytes, or room for
  // output (`wantWrite`); at most `timeoutMs` (-1: no bound).
  Ready Wait(bool wantWrite, int timeoutMs);

  // Takes the waiting connection as the client: non-blocking, no Nagle delay, and TCP keepalive
  // (probes after 5 s of quiet, 2 s apart), so that a peer that vanished without a FIN is found
  // within seconds and its slot freed.
  bool Accept();
  // Takes the waiting connection, sends it `message` and closes it (a second client).
  void Refuse(const std::string& message);
  bool HasClient() const;
  static constexpr long kWouldBlock = -1;
  static constexpr long kClosed = -2;           // the peer closed or the connection failed
  long Receive(char* buffer, size_t size);      // bytes taken, kWouldBlock or kClosed
  long Send(const char* bytes, size_t length);  // bytes sent, kWouldBlock or kClosed
  void CloseClient();

  void Wake();  // from any thread: the next (or the current) Wait returns with `woken`
  void ClearWake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelsim
