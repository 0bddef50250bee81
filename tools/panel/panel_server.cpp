// SPDX-License-Identifier: MIT
#include "panel_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <charconv>
#include <future>

namespace panel {

namespace {

constexpr size_t kThreadStack = size_t{1024} * 1024;
constexpr auto kSweepEvery = std::chrono::milliseconds(200);
constexpr auto kStreamHeartbeat = std::chrono::seconds(5);

// One request in progress: what the router needs, gathered as libmicrohttpd delivers it.
struct Exchange {
  HttpRequest request;
  bool answered = false;  // refused before its body was read
};

constexpr char kTooLongBody[] = R"({"error":"the body is longer than 16 KB"})";
const std::string kTooLongReply =
    std::string("HTTP/1.1 413 Content Too Large\r\n") + "Content-Type: application/json\r\n" +
    "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n" +
    "Connection: close\r\nContent-Length: " + std::to_string(sizeof kTooLongBody - 1) + "\r\n\r\n" +
    kTooLongBody;

HttpReply ClosingReply(HttpReply reply) {
  reply.headers.emplace_back("Connection", "close");
  return reply;
}

// One open event stream: the text not yet written and where in the hub it stands.
struct Stream {
  EventHub* hub = nullptr;
  Worker* worker = nullptr;
  uint64_t cursor = 0;
  std::string pending;
  size_t written = 0;
};

std::string Header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

void AddCommonHeaders(MHD_Response* response, const HttpReply& reply) {
  MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
                          "data:; frame-ancestors 'none'");
  bool cacheSet = false;
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
    cacheSet = cacheSet || name == "Cache-Control";
  }
  if (!cacheSet) MHD_add_response_header(response, "Cache-Control", "no-store");
}

MHD_Result Send(MHD_Connection* connection, const HttpReply& reply) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  AddCommonHeaders(response, reply);
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

sys::Socket SocketOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? static_cast<sys::Socket>(info->connect_fd) : sys::kNoSocket;
}

}  // namespace

struct PanelServer::Callbacks {
  static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload, size_t* uploadSize,
                           void** context) {
    // Nothing may unwind into libmicrohttpd's C frames: out of memory, the connection is dropped.
    try {
      return static_cast<MHD_Result>(static_cast<PanelServer*>(self)->OnRequest(
          connection, url, method, upload, uploadSize, context));
    } catch (...) {
      return MHD_NO;
    }
  }

  static void Completed(void* self, MHD_Connection* connection, void** context,
                        MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
    // A kept-alive connection's next request has its own deadline, from now (not for a
    // connection already closed: its socket may belong to another by the time of the deadline).
    auto* server = static_cast<PanelServer*>(self);
    std::lock_guard<std::mutex> lock(server->mutex_);
    if (server->openConnections_.count(connection) != 0) {
      server->unfinished_[connection] = {SocketOf(connection), std::chrono::steady_clock::now()};
    }
  }

  static void Connection(void* self, MHD_Connection* connection, void**,
                         MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<PanelServer*>(self);
    std::lock_guard<std::mutex> lock(server->mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const sys::Socket socket = SocketOf(connection);
      sys::DisableDelay(socket);  // no wait for the client's delayed ACK
      server->unfinished_[connection] = {socket, std::chrono::steady_clock::now()};
      server->openConnections_.insert(connection);
    } else {
      server->unfinished_.erase(connection);
      server->openConnections_.erase(connection);
    }
  }

  static ssize_t StreamRead(void* cls, uint64_t, char* buffer, size_t max) {
    auto* stream = static_cast<Stream*>(cls);
    if (stream->written >= stream->pending.size()) {
      // This connection has a thread of its own, so waiting here holds up nobody else.
      std::optional<std::string> text = stream->hub->WaitAfter(stream->cursor, kStreamHeartbeat);
      if (!text) return MHD_CONTENT_READER_END_OF_STREAM;
      stream->pending = text->empty() ? ": still here\n\n" : std::move(*text);
      stream->written = 0;
    }
    const size_t n = std::min(max, stream->pending.size() - stream->written);
    std::copy_n(stream->pending.data() + stream->written, n, buffer);
    stream->written += n;
    return static_cast<ssize_t>(n);
  }

  static void StreamEnded(void* cls) {
    auto* stream = static_cast<Stream*>(cls);
    stream->hub->Unsubscribe();
    stream->worker->Wake();
    delete stream;
  }
};

PanelServer::PanelServer(Worker& worker, EventHub& hub, std::string token, ServerLimits limits)
    : worker_(worker), hub_(hub), token_(std::move(token)), limits_(limits) {}

PanelServer::~PanelServer() {
  Stop();
  if (listenSocket_ != sys::kNoSocket && !daemon_) sys::Close(listenSocket_);
}

bool PanelServer::Bind(const std::string& address, int port, std::string& error) {
  sys::Socket s = sys::kNoSocket;
  if (!sys::Listen(address, port, s, port_, error)) return false;
  listenSocket_ = s;
  guard_ = std::make_unique<AccessGuard>(token_, address, port_);
  router_ = std::make_unique<ApiRouter>(
      *guard_, [this](Worker::Job job) { return Dispatch(std::move(job)); },
      [this] { return worker_.StateJson(); },
      [this](const AnalogSettings& s) { worker_.SetAnalog(s); });
  return true;
}

void PanelServer::Run() {
  if (listenSocket_ == sys::kNoSocket) return;
  daemon_ = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC,
      0, nullptr, nullptr, &Callbacks::Access, this,                     //
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listenSocket_),  //
      MHD_OPTION_CONNECTION_LIMIT, limits_.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      limits_.connectionsPerClient, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleSeconds, MHD_OPTION_THREAD_STACK_SIZE,
      kThreadStack, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::Connection, this, MHD_OPTION_END);
  if (!daemon_) return;
  sweeper_ = std::thread([this] { SweepRequestDeadlines(); });
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_; });
  lock.unlock();
  sweeper_.join();
  MHD_stop_daemon(daemon_);  // closes the listening socket too
  daemon_ = nullptr;
  listenSocket_ = sys::kNoSocket;
}

void PanelServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

// A request that has not all come by the deadline (headers and body) has its socket shut down,
// which ends the connection's thread: a client sending a byte now and then keeps no thread for
// long.
void PanelServer::SweepRequestDeadlines() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    stopped_.wait_for(lock, kSweepEvery);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = unfinished_.begin(); it != unfinished_.end();) {
      if (now - it->second.since >= limits_.requestDeadline) {
        // Shut down, not closed: the socket stays the connection's until libmicrohttpd closes it
        // (after its CLOSED notice has taken it out of this map, under this lock).
        sys::ShutDown(it->second.socket);
        it = unfinished_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

HttpReply PanelServer::Dispatch(Worker::Job job) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.replyWait;
  std::optional<std::future<json>> reply = worker_.Submit(std::move(job), deadline);
  if (!reply) return ErrorReply(503, "the controller is busy: too many requests are waiting");
  while (reply->wait_until(std::min(
             deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) !=
         std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ErrorReply(504, "the controller has not answered within " +
                                 std::to_string(limits_.replyWait.count()) +
                                 " ms; the call is dropped unless it is already under way");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return ErrorReply(503, "the panel is shutting down");
  }
  json body = reply->get();
  return JsonReply(body.contains("error") ? 503 : 200, body);
}

int PanelServer::OnRequest(MHD_Connection* connection, const char* url, const char* method,
                           const char* upload, size_t* uploadSize, void** context) {
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) {  // the headers are complete; no body byte has been read yet
    exchange = new Exchange;
    *context = exchange;
    HttpRequest& r = exchange->request;
    r.method = method;
    r.path = url;
    r.host = Header(connection, "Host");
    r.origin = Header(connection, "Origin");
    r.authorization = Header(connection, "Authorization");
    r.tokenHeader = Header(connection, "X-Kel900-Token");
    r.entryHeader = Header(connection, "X-Kel900-Entry");
    r.contentType = Header(connection, "Content-Type");
    // Refused before the body is read: a stranger's request, or a body declared too long.
    if (std::optional<HttpReply> refused = router_->Refusal(r)) {
      exchange->answered = true;
      return Send(connection, *refused);
    }
    const std::string declared = Header(connection, "Content-Length");
    const bool chunked = !Header(connection, "Transfer-Encoding").empty();
    // Two framings could be read two ways, one of them smuggling a second request.
    if (chunked && !declared.empty()) {
      exchange->answered = true;
      return Send(connection,
                  ClosingReply(ErrorReply(
                      400, "a request has Content-Length or Transfer-Encoding, not both")));
    }
    size_t length = 0;
    const auto [end, failed] =
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
    const bool hasBody = chunked || (!declared.empty() && (failed != std::errc() || length > 0));
    // Only the API's POSTs take a body, and only with the token (checked above, before any of it).
    if (hasBody && !(r.method == "POST" && r.path.rfind("/api/", 0) == 0)) {
      exchange->answered = true;
      return Send(connection, ClosingReply(ErrorReply(413, "this request takes no body")));
    }
    if (!declared.empty() && (failed != std::errc() || length > kBodyLimit)) {
      exchange->answered = true;
      return Send(connection, ClosingReply(ErrorReply(413, "the body is longer than 16 KB")));
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    if (!exchange->answered) {
      if (exchange->request.body.size() + *uploadSize > kBodyLimit) {
        // A chunked body has no length to refuse up front. libmicrohttpd sends no reply before the
        // body's end, which may never come: the 413 goes out on the socket itself, and the
        // connection is dropped unread.
        exchange->answered = true;
        *uploadSize = 0;
        sys::SendLastWords(SocketOf(connection), kTooLongReply);
        return MHD_NO;
      }
      exchange->request.body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_.erase(connection);  // all of it has come
  }
  if (exchange->answered) return MHD_YES;
  HttpReply reply = router_->Handle(exchange->request);
  if (!reply.eventStream) return Send(connection, reply);

  auto* stream = new Stream;
  stream->hub = &hub_;
  stream->worker = &worker_;
  if (!hub_.Subscribe(stream->cursor)) {
    delete stream;
    return Send(connection, ErrorReply(503, "too many open pages: close one and reload"));
  }
  worker_.Wake();  // the polls that need a watcher may start
  stream->pending = "retry: 2000\nevent: state\ndata: " + worker_.StateJson() + "\n\n";
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 4096, &Callbacks::StreamRead, stream, &Callbacks::StreamEnded);
  if (!response) {
    Callbacks::StreamEnded(stream);
    return MHD_NO;
  }
  reply.contentType = "text/event-stream";
  AddCommonHeaders(response, reply);
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace panel
