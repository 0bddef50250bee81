// SPDX-License-Identifier: MIT
// PanelServer: the HTTP side, on libmicrohttpd (made for hostile traffic): a thread per connection,
// a bounded number of connections in all and per client address, a per-connection memory limit
// that bounds the request line and the headers, an idle timeout, and a deadline for each whole
// request, its body included. Only a POST to /api/ with the token may carry a body; bodies, however
// framed (Content-Length or chunked, never both), are refused with 413 past kBodyLimit. What a
// request gets is ApiRouter's; this class only moves bytes, hands jobs to the Worker and streams
// the hub's events. It never calls the library itself.
#pragma once

#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "access_guard.h"
#include "api_router.h"
#include "event_hub.h"
#include "http_exchange.h"
#include "panel_system.h"
#include "worker.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace panel {

struct ServerLimits {
  unsigned connections = 160;           // in all
  unsigned connectionsPerClient = 120;  // per address: a page and its scripts share one
  size_t connectionMemory =
      size_t{32} * 1024;      // request line, headers and read buffer, per connection
  unsigned idleSeconds = 15;  // a kept-alive connection with nothing to do is closed
  std::chrono::milliseconds requestDeadline{10000};  // first byte of a request to its last
  // How long a request waits for the worker (504 after it; the job is dropped if not yet begun).
  // MotorAbort alone may hold the worker for about 5 s.
  std::chrono::milliseconds replyWait{30000};
};

class PanelServer {
 public:
  PanelServer(Worker& worker, EventHub& hub, std::string token, ServerLimits limits = {});
  ~PanelServer();

  // Binds to address:port (port 0: any free port), SO_REUSEADDR only: a second panel on the same
  // port fails here. False, with the reason in `error`, when it can't.
  bool Bind(const std::string& address, int port, std::string& error);
  int Port() const { return port_; }
  const AccessGuard& Guard() const { return *guard_; }

  void Run();   // serves until Stop
  void Stop();  // from any thread

  static constexpr size_t kBodyLimit = size_t{16} * 1024;

  // libmicrohttpd's callbacks (C linkage needs plain functions); not for other use.
  struct Callbacks;

 private:
  HttpReply Dispatch(Worker::Job job);
  // libmicrohttpd's access handler (its MHD_Result as an int).
  int OnRequest(MHD_Connection* connection, const char* url, const char* method, const char* upload,
                size_t* uploadSize, void** context);
  void SweepRequestDeadlines();

  Worker& worker_;
  EventHub& hub_;
  std::string token_;
  ServerLimits limits_;
  std::unique_ptr<AccessGuard> guard_;
  std::unique_ptr<ApiRouter> router_;
  sys::Socket listenSocket_ = sys::kNoSocket;
  int port_ = 0;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  // Connections whose request has not all come yet (headers and body): socket and when the request
  // began.
  struct Waiting {
    sys::Socket socket;
    std::chrono::steady_clock::time_point since;
  };
  std::map<MHD_Connection*, Waiting> unfinished_;
  std::set<MHD_Connection*> openConnections_;  // STARTED and not yet CLOSED
  std::thread sweeper_;
};

}  // namespace panel
