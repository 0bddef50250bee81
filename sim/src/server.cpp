// SPDX-License-Identifier: MIT
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <utility>

namespace kelsim {
namespace {

int MillisecondsUntil(Server::Clock::time_point due) {
  const auto left = due - Server::Clock::now();
  if (left <= Server::Clock::duration::zero()) return 0;
  // Rounded up, so that we never wake just before the deadline and spin on a zero timeout.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

int RateOfSpeed(speed_t code) {
  static const struct {
    speed_t code;
    int rate;
  } kRates[] = {{B50, 50},         {B75, 75},         {B110, 110},      {B134, 134},
                {B150, 150},       {B200, 200},       {B300, 300},      {B600, 600},
                {B1200, 1200},     {B1800, 1800},     {B2400, 2400},    {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},   {B38400, 38400},  {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
  for (const auto& r : kRates) {
    if (r.code == code) return r.rate;
  }
  return 0;
}

}  // namespace

std::unique_ptr<LineServer> StartPtyServer(RawHandler onRaw, LineHandler onLine,
                                           const std::string& linkPath) {
  auto server = std::make_unique<Server>(std::move(onRaw), std::move(onLine));
  if (!server->Start(linkPath)) return nullptr;
  return server;
}

Server::Server(RawHandler onRaw, LineHandler onLine)
    : onRaw_(std::move(onRaw)), onLine_(std::move(onLine)) {}

Server::~Server() { Stop(); }

bool Server::Running() const {
  std::lock_guard lock(pathMutex_);
  return running_;
}

std::string Server::SlavePath() const {
  std::lock_guard lock(pathMutex_);
  return slavePath_;
}

std::string Server::DevicePath() const {
  std::lock_guard lock(pathMutex_);
  return linkPath_.empty() ? slavePath_ : linkPath_;
}

// The speed the pty's line is set to (by the host, or by a server in front of it), in bit/s;
// 0 when the slave cannot be opened.
int Server::LineRate() const {
  const int fd = ::open(SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios tio{};
  const bool read = tcgetattr(fd, &tio) == 0;
  ::close(fd);
  return read ? RateOfSpeed(cfgetospeed(&tio)) : 0;
}

void Server::SetLineTime(bool on) { lineTime_.store(on); }

Server::Clock::duration Server::ByteTime() const {
  termios tio{};
  if (!lineTime_.load() || !pty_.IsOpen() || tcgetattr(pty_.heldSlave(), &tio) != 0) return {};
  const int rate = RateOfSpeed(cfgetospeed(&tio));
  if (rate <= 0) return {};
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL) /
                                                     rate);
}

void Server::HandBytes(const char* data, size_t length, Clock::time_point at) {
  onRaw_(data, length);
  for (const std::string& line : assembler_.Feed(data, length)) {
    const Outgoing out = onLine_(line, at);
    if (out.send) output_.Schedule(out.bytes, at, out.delay, out.chunkBytes, out.gap);
  }
}

void Server::TakeArrived(Clock::time_point now) {
  while (!arriving_.empty() && arriving_.front().at <= now) {
    const Arriving next = arriving_.front();
    arriving_.pop_front();
    HandBytes(&next.byte, 1, next.at);
  }
}

bool Server::OpenLine() {
  if (!pty_.Open()) return false;
  std::string link;
  {
    std::lock_guard lock(pathMutex_);
    slavePath_ = pty_.slavePath();
    link = linkPath_;
  }
  if (!link.empty() && !PointLink(link, pty_.slavePath())) {
    pty_.Close();
    return false;
  }
  masterBroken_ = false;
  return true;
}

void Server::CloseLine() {
  pty_.Close();
  assembler_.Reset();
  output_.Clear();
  arriving_.clear();
  lineFreeAt_ = {};
  masterBroken_ = false;
}

bool Server::Start(const std::string& linkPath) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (Running()) return false;
  {
    std::lock_guard lock(pathMutex_);
    linkPath_ = linkPath;
  }
  std::array<int, 2> wake{};
  if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (!OpenLine()) {
    ::close(wake[0]);
    ::close(wake[1]);
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  quit_ = false;
  serving_ = true;
  {
    std::lock_guard lock(pathMutex_);
    running_ = true;
  }
  thread_ = std::thread(&Server::Serve, this);
  return true;
}

void Server::Stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!Running()) return;
  RunOnServer([this] { quit_ = true; });
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
  CloseLine();
  std::lock_guard lock(pathMutex_);
  if (!linkPath_.empty()) RemoveLinkIfPointsTo(linkPath_, slavePath_);
  running_ = false;
}

void Server::HangUp() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (Running()) RunOnServer([this] { CloseLine(); });
}

bool Server::Reconnect() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!Running()) return false;
  bool ok = false;
  RunOnServer([this, &ok] {
    CloseLine();
    ok = OpenLine();
  });
  return ok;
}

void Server::RunOnServer(const std::function<void()>& task) {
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
  const char wake = 1;
  while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
  }
  done.get_future().wait();
}

void Server::RunTasks() {
  std::array<char, 64> drain{};
  while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
  }
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(taskMutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void Server::ReadMaster() {
  std::array<char, 4096> buffer{};
  // A bounded batch, so that a host that never stops sending cannot hold back our replies.
  for (int batch = 0; batch < 16; ++batch) {
    const ssize_t n = ::read(pty_.master(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      masterBroken_ = true;  // EIO: no slave side any more
      return;
    }
    const auto at = Clock::now();
    const Clock::duration byteTime = ByteTime();
    output_.SetByteTime(byteTime);
    if (byteTime == Clock::duration::zero()) {
      HandBytes(buffer.data(), static_cast<size_t>(n), at);
      continue;
    }
    // The host's write took no time on the pty; on a line each byte follows the one before.
    for (ssize_t i = 0; i < n; ++i) {
      lineFreeAt_ = std::max(lineFreeAt_, at) + byteTime;
      arriving_.push_back({lineFreeAt_, buffer[static_cast<size_t>(i)]});
    }
  }
}

void Server::Serve() {
  bool blocked = false;  // the master would not take more output: wait for POLLOUT
  while (!quit_) {
    std::array<pollfd, 2> fds{};
    fds[0] = pollfd{wakeRead_, POLLIN, 0};
    const bool useMaster = pty_.IsOpen() && !masterBroken_;
    nfds_t count = 1;
    if (useMaster) {
      fds[1] = pollfd{pty_.master(), static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0};
      count = 2;
    }
    int timeout = -1;
    if (useMaster && !blocked && output_.NextDue()) timeout = MillisecondsUntil(*output_.NextDue());
    if (useMaster && !arriving_.empty()) {
      const int untilArrival = MillisecondsUntil(arriving_.front().at);
      if (timeout < 0 || untilArrival < timeout) timeout = untilArrival;
    }

    if (::poll(fds.data(), count, timeout) < 0 && errno != EINTR) break;

    if (fds[0].revents & POLLIN) {
      RunTasks();
      if (quit_) break;
      continue;  // the tasks may have replaced the pty
    }
    if (count == 2) {
      if (fds[1].revents & POLLIN) ReadMaster();
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[1].revents & POLLIN)) {
        masterBroken_ = true;
      }
    }
    if (pty_.IsOpen() && !masterBroken_) {
      TakeArrived(Clock::now());
      blocked = output_.WriteDue(pty_.master(), Clock::now()) == OutputQueue::Progress::Blocked;
    } else {
      blocked = false;
      output_.Clear();
    }
  }
  // From here on tasks run on their caller's thread; run any that came in meanwhile.
  std::lock_guard lock(taskMutex_);
  serving_ = false;
  for (auto& task : tasks_) task();
  tasks_.clear();
}

}  // namespace kelsim
