// SPDX-License-Identifier: MIT
// PanelServer: the HTTP side. It checks every request (AccessGuard, RequestBody), hands library
// work to the Worker and waits for its reply, and streams the worker's events; it never calls the
// library itself, and it serves only the embedded page: no request opens a file or runs anything.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "access_guard.h"
#include "event_hub.h"
#include "worker.h"

namespace panel {

class PanelServer {
 public:
  PanelServer(Worker& worker, EventHub& hub, std::string token);

  // Binds to address:port (port 0: any free port). False, with the reason in `error`, when it
  // can't.
  bool Bind(const std::string& address, int port, std::string& error);
  int Port() const { return port_; }
  const AccessGuard& Guard() const { return *guard_; }

  void Run();   // serves until Stop
  void Stop();  // from any thread

  // How long a request waits for the worker; MotorAbort alone may hold it for about 5 s.
  static constexpr std::chrono::seconds kReplyWait{30};

 private:
  void Routes();
  httplib::Server::HandlerResponse Screen(const httplib::Request& request,
                                          httplib::Response& response);
  void Entry(const httplib::Request& request, httplib::Response& response);
  void Events(const httplib::Request& request, httplib::Response& response);
  // Queues `job` and answers with its reply: 200, or 503/504 when the worker can't take or finish
  // it.
  void Dispatch(httplib::Response& response, Worker::Job job);
  template <typename Handler>
  void Post(const std::string& pattern, Handler handler);

  Worker& worker_;
  EventHub& hub_;
  std::string token_;
  std::unique_ptr<AccessGuard> guard_;
  httplib::Server server_;
  int port_ = 0;
};

}  // namespace panel
