// SPDX-License-Identifier: MIT
// Serves a controller to one TCP client at a time, as raw bytes or as an RFC 2217 device server,
// on a thread of its own: the same line assembly, reply timing and handlers as the pty server. A
// second client meanwhile is told the port is in use and closed. HangUp closes the client and
// stops listening (connections are refused); Reconnect listens again on the same port.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "com_port_server.h"
#include "line_assembler.h"
#include "line_server.h"
#include "output_queue.h"
#include "socket_poller.h"

namespace kelsim {

struct TcpEndpoint {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  bool rfc2217 = false;
};

class TcpServer final : public LineServer {
 public:
  using Clock = std::chrono::steady_clock;

  TcpServer(RawHandler onRaw, LineHandler onLine);
  ~TcpServer() override;
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool Start(const TcpEndpoint& endpoint, std::string* error);
  void Stop() override;
  bool Running() const override;
  std::string SlavePath() const override;   // host:port
  std::string DevicePath() const override;  // socket://host:port or rfc2217://host:port
  void HangUp() override;
  bool Reconnect() override;
  int LineRate() const override;  // RFC 2217: the client's SET-BAUDRATE; raw: 9600

 private:
  void Serve();
  void ReadClient();
  void DropClient();
  void RunOnServer(const std::function<void()>& task);
  void RunTasks();
  bool Flush();  // sends what it can of unsent_; true when the client takes no more now

  RawHandler onRaw_;
  LineHandler onLine_;
  TcpEndpoint endpoint_;

  // Owned by the server thread while it runs.
  SocketPoller poller_;
  LineAssembler assembler_;
  OutputQueue output_;
  ComPortServer telnet_;
  std::string unsent_;             // Telnet answers and due replies, in order, not yet sent
  Clock::time_point lastHeard_{};  // the client's last bytes (or its accept)
  bool quit_ = false;

  std::thread thread_;
  std::mutex taskMutex_;
  std::deque<std::function<void()>> tasks_;
  bool serving_ = false;

  std::mutex lifecycleMutex_;
  mutable std::mutex stateMutex_;
  bool running_ = false;
  int lineRate_ = 9600;
};

// Starts a TcpServer; nullptr with `error` set when it cannot listen.
std::unique_ptr<LineServer> StartTcpServer(RawHandler onRaw, LineHandler onLine,
                                           const TcpEndpoint& endpoint, std::string* error);

}  // namespace kelsim
