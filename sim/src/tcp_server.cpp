// SPDX-License-Identifier: MIT
#include "tcp_server.h"

#include <array>
#include <future>
#include <utility>

namespace kelsim {
namespace {

constexpr char kInUse[] = "kel900-sim: the port is in use by another client\r\n";
// A client silent this long gives its slot to a new one: the one slot is not held by a client
// that went away without a word (keepalive finds a vanished host too, but later).
constexpr auto kIdleGiveWay = std::chrono::seconds(10);
// Replies not yet taken by a client that does not read: past this they wait in the output queue
// (itself bounded); Telnet answers past the double of it drop the client.
constexpr size_t kMostUnsent = size_t{64} * 1024;

int MillisecondsUntil(TcpServer::Clock::time_point due) {
  const auto left = due - TcpServer::Clock::now();
  if (left <= TcpServer::Clock::duration::zero()) return 0;
  // Rounded up, so that we never wake just before the deadline and spin on a zero timeout.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

std::unique_ptr<LineServer> StartTcpServer(RawHandler onRaw, LineHandler onLine,
                                           const TcpEndpoint& endpoint, std::string* error) {
  auto server = std::make_unique<TcpServer>(std::move(onRaw), std::move(onLine));
  if (!server->Start(endpoint, error)) return nullptr;
  return server;
}

TcpServer::TcpServer(RawHandler onRaw, LineHandler onLine)
    : onRaw_(std::move(onRaw)), onLine_(std::move(onLine)) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(const TcpEndpoint& endpoint, std::string* error) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (Running()) return false;
  endpoint_ = endpoint;
  if (!poller_.Listen(endpoint.host, endpoint.port, error)) return false;
  endpoint_.port = poller_.BoundPort();  // the port chosen for 0; later reconnects keep it
  quit_ = false;
  serving_ = true;
  {
    std::lock_guard lock(stateMutex_);
    running_ = true;
  }
  thread_ = std::thread(&TcpServer::Serve, this);
  return true;
}

void TcpServer::Stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!Running()) return;
  RunOnServer([this] { quit_ = true; });
  thread_.join();
  DropClient();
  poller_.CloseListener();
  std::lock_guard lock(stateMutex_);
  running_ = false;
}

bool TcpServer::Running() const {
  std::lock_guard lock(stateMutex_);
  return running_;
}

std::string TcpServer::SlavePath() const {
  const std::string host =
      endpoint_.host.find(':') != std::string::npos ? "[" + endpoint_.host + "]" : endpoint_.host;
  return host + ":" + std::to_string(endpoint_.port);
}

std::string TcpServer::DevicePath() const {
  return (endpoint_.rfc2217 ? "rfc2217://" : "socket://") + SlavePath();
}

int TcpServer::LineRate() const {
  std::lock_guard lock(stateMutex_);
  return lineRate_;
}

void TcpServer::HangUp() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (Running()) {
    RunOnServer([this] {
      DropClient();
      poller_.CloseListener();
    });
  }
}

bool TcpServer::Reconnect() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!Running()) return false;
  bool ok = false;
  RunOnServer([this, &ok] {
    DropClient();
    std::string error;
    ok = poller_.Listening() || poller_.Listen(endpoint_.host, endpoint_.port, &error);
  });
  return ok;
}

void TcpServer::DropClient() {
  poller_.CloseClient();
  assembler_.Reset();
  output_.Clear();
  telnet_ = ComPortServer();
  unsent_.clear();
  std::lock_guard lock(stateMutex_);
  lineRate_ = 9600;
}

void TcpServer::RunOnServer(const std::function<void()>& task) {
  std::promise<void> done;
  {
    std::lock_guard lock(taskMutex_);
    if (!serving_) {
      task();
      return;
    }
    tasks_.push_back([&task, &done] {
      task();
      done.set_value();
    });
  }
  poller_.Wake();
  done.get_future().wait();
}

void TcpServer::RunTasks() {
  poller_.ClearWake();
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(taskMutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

bool TcpServer::Flush() {
  while (!unsent_.empty()) {
    const long n = poller_.Send(unsent_.data(), unsent_.size());
    if (n == SocketPoller::kWouldBlock) return true;
    if (n == SocketPoller::kClosed) {
      unsent_.clear();  // the client is gone; its read side tells so next
      return false;
    }
    unsent_.erase(0, static_cast<size_t>(n));
  }
  return false;
}

void TcpServer::ReadClient() {
  std::array<char, 4096> buffer{};
  // A bounded batch, so that a client that never stops sending cannot hold back our replies.
  for (int batch = 0; batch < 16; ++batch) {
    const long n = poller_.Receive(buffer.data(), buffer.size());
    if (n == SocketPoller::kWouldBlock) return;
    if (n == SocketPoller::kClosed) {
      DropClient();  // the host closed its port; the next one may connect
      return;
    }
    const auto at = Clock::now();
    lastHeard_ = at;
    std::string data(buffer.data(), static_cast<size_t>(n));
    if (endpoint_.rfc2217) {
      data = telnet_.Receive(buffer.data(), static_cast<size_t>(n), &unsent_);
      std::lock_guard lock(stateMutex_);
      lineRate_ = telnet_.BaudRate();
    }
    if (data.empty()) continue;
    onRaw_(data.data(), data.size());
    for (const std::string& line : assembler_.Feed(data.data(), data.size())) {
      const Outgoing out = onLine_(line, at);
      if (out.send) output_.Schedule(out.bytes, at, out.delay, out.chunkBytes, out.gap);
    }
  }
}

void TcpServer::Serve() {
  bool blocked = false;  // the client would not take more output: wait until it does
  while (!quit_) {
    int timeout = -1;
    if (poller_.HasClient() && !blocked) {
      if (output_.NextDue()) {
        timeout = MillisecondsUntil(*output_.NextDue());
      }
    }
    const SocketPoller::Ready ready = poller_.Wait(blocked, timeout);
    if (ready.woken) {
      RunTasks();
      if (quit_) break;
      continue;  // the tasks may have dropped the client or the listener
    }
    if (ready.connection) {
      if (poller_.HasClient() && Clock::now() - lastHeard_ >= kIdleGiveWay) DropClient();
      if (poller_.HasClient()) {
        poller_.Refuse(kInUse);
      } else if (poller_.Accept()) {
        lastHeard_ = Clock::now();
      }
    }
    if (ready.readable) ReadClient();
    if (unsent_.size() > 2 * kMostUnsent) DropClient();  // it asks and never reads
    if (poller_.HasClient()) {
      // Due replies join the Telnet answers in order; the queue keeps their timing.
      output_.WriteDue(
          [this](const char* bytes, size_t length) -> long {
            if (unsent_.size() >= kMostUnsent) return -1;  // held in the queue until it reads
            const std::string data(bytes, length);
            unsent_ += endpoint_.rfc2217 ? ComPortServer::Escape(data) : data;
            return static_cast<long>(length);
          },
          Clock::now());
      blocked = Flush();
    } else {
      blocked = false;
    }
  }
  std::lock_guard lock(taskMutex_);
  serving_ = false;
  for (auto& task : tasks_) task();
  tasks_.clear();
}

}  // namespace kelsim
