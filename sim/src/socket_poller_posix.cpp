// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "socket_poller.h"

namespace kelsim {

struct SocketPoller::Impl {
  int listener = -1;
  int client = -1;
  int wakeRead = -1, wakeWrite = -1;
};

SocketPoller::SocketPoller() : impl_(std::make_unique<Impl>()) {
  std::array<int, 2> wake{};
  if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
    impl_->wakeRead = wake[0];
    impl_->wakeWrite = wake[1];
  }
}

SocketPoller::~SocketPoller() {
  CloseClient();
  CloseListener();
  if (impl_->wakeRead >= 0) ::close(impl_->wakeRead);
  if (impl_->wakeWrite >= 0) ::close(impl_->wakeWrite);
}

bool SocketPoller::Listen(const std::string& host, int port, std::string* error) {
  CloseListener();
  if (impl_->wakeRead < 0) {
    *error = "no wake-up pipe";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    *error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  std::string reason = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      impl_->listener = fd;
      break;
    }
    reason = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  if (impl_->listener < 0) *error = "cannot listen on " + host + ":" + service + ": " + reason;
  return impl_->listener >= 0;
}

int SocketPoller::BoundPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (impl_->listener < 0 ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void SocketPoller::CloseListener() {
  if (impl_->listener >= 0) ::close(impl_->listener);
  impl_->listener = -1;
}

bool SocketPoller::Listening() const { return impl_->listener >= 0; }

SocketPoller::Ready SocketPoller::Wait(bool wantWrite, int timeoutMs) {
  std::array<pollfd, 3> fds{};
  fds[0] = pollfd{impl_->wakeRead, POLLIN, 0};
  nfds_t count = 1;
  int clientAt = -1, listenerAt = -1;
  if (impl_->client >= 0) {
    clientAt = static_cast<int>(count);
    fds[count++] = pollfd{impl_->client, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  }
  if (impl_->listener >= 0) {
    listenerAt = static_cast<int>(count);
    fds[count++] = pollfd{impl_->listener, POLLIN, 0};
  }
  Ready ready;
  if (::poll(fds.data(), count, timeoutMs) <= 0) return ready;  // timeout or EINTR
  ready.woken = (fds[0].revents & POLLIN) != 0;
  if (clientAt >= 0) {
    ready.readable = (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.writable = (fds[clientAt].revents & POLLOUT) != 0;
  }
  if (listenerAt >= 0) ready.connection = (fds[listenerAt].revents & POLLIN) != 0;
  return ready;
}

bool SocketPoller::Accept() {
  if (impl_->listener < 0 || impl_->client >= 0) return false;
  const int fd = ::accept4(impl_->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  const int on = 1, idleSeconds = 5, intervalSeconds = 2, probes = 4;
  const unsigned unackedMs = 10000;  // sent data nobody acknowledges also ends the connection
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unackedMs, sizeof unackedMs);
  impl_->client = fd;
  return true;
}

void SocketPoller::Refuse(const std::string& message) {
  const int fd = ::accept4(impl_->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  ::close(fd);
}

bool SocketPoller::HasClient() const { return impl_->client >= 0; }

long SocketPoller::Receive(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(impl_->client, buffer, size, 0);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
    return kClosed;
  }
}

long SocketPoller::Send(const char* bytes, size_t length) {
  for (;;) {
    const ssize_t n = ::send(impl_->client, bytes, length, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return kClosed;
  }
}

void SocketPoller::CloseClient() {
  if (impl_->client >= 0) ::close(impl_->client);
  impl_->client = -1;
}

void SocketPoller::Wake() {
  const char wake = 1;
  while (::write(impl_->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
  }
}

void SocketPoller::ClearWake() {
  std::array<char, 64> drain{};
  while (::read(impl_->wakeRead, drain.data(), drain.size()) > 0) {
  }
}

}  // namespace kelsim
