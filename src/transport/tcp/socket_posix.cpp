// SPDX-License-Identifier: MIT
// The socket layer on POSIX: non-blocking sockets, poll() beside a wake descriptor.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/wake_descriptor.h"
#include "transport/tcp/bounded_lookup.h"
#include "transport/tcp/socket.h"

namespace kel::transport::tcp {
namespace {

// Where the system has it, a send to a closed peer fails with EPIPE instead of raising SIGPIPE in
// the application (elsewhere SO_NOSIGPIPE is set on the socket).
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

constexpr int kKeepAliveIdleSeconds = 10;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

platform::posix::WakeDescriptor WakeOf(const Socket& socket) {
  return {static_cast<int>(socket.wakeRead), static_cast<int>(socket.wakeWrite)};
}

void SetOption(int fd, int level, int name, int value) {
  (void)setsockopt(fd, level, name, &value, sizeof value);
}

void TuneConnectedSocket(int fd) {
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(TCP_KEEPIDLE)
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
#endif
#if defined(TCP_KEEPINTVL)
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
#endif
#if defined(TCP_KEEPCNT)
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
#endif
#if defined(SO_NOSIGPIPE)
  SetOption(fd, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
}

// One address: a non-blocking connect awaited until `deadlineMs`. The socket, or -1 with errno set.
int ConnectOne(const addrinfo& address, long long deadlineMs) {
  const int fd = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  for (;;) {
    const long long left = deadlineMs - MonotonicMs();
    if (left <= 0) {
      close(fd);
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
  }
}

}  // namespace

bool Connect(Socket& socket, const char* host, uint16_t tcpPort, uint32_t boundMs, char* reason,
             size_t reasonCapacity) {
  socket.id = kInvalidPort;
  socket.wakeRead = socket.wakeWrite = -1;
  socket.peerGone.store(false);
  const long long deadlineMs = MonotonicMs() + boundMs;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(tcpPort));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct Resolved {
    int status;
    addrinfo* addresses;
  };
  Resolved resolved{EAI_AGAIN, nullptr};
  const auto lookup = [name = std::string(host), port = std::string(service), hints] {
    Resolved found{0, nullptr};
    found.status = getaddrinfo(name.c_str(), port.c_str(), &hints, &found.addresses);
    return found;
  };
  const auto release = [](const Resolved& late) {
    if (late.status == 0) freeaddrinfo(late.addresses);
  };
  if (!LookUpWithin(boundMs, lookup, release, &resolved)) {
    std::snprintf(reason, reasonCapacity, "cannot resolve %s: no answer within %u ms", host,
                  static_cast<unsigned>(boundMs));
    return false;
  }
  if (resolved.status != 0) {
    std::snprintf(reason, reasonCapacity, "cannot resolve %s: %s", host,
                  gai_strerror(resolved.status));
    return false;
  }
  addrinfo* addresses = resolved.addresses;
  int fd = -1;
  int error = 0;
  for (const addrinfo* address = addresses; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = ConnectOne(*address, deadlineMs);
    if (fd < 0) error = errno;
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    std::snprintf(reason, reasonCapacity, "cannot connect: %s", std::strerror(error));
    return false;
  }
  platform::posix::WakeDescriptor wake;
  if (!platform::posix::OpenWakeDescriptor(&wake)) {
    std::snprintf(reason, reasonCapacity, "no wake-up: %s", std::strerror(errno));
    close(fd);
    return false;
  }
  TuneConnectedSocket(fd);
  socket.id = fd;
  socket.wakeRead = wake.readFd;
  socket.wakeWrite = wake.writeFd;
  return true;
}

WriteOutcome Send(Socket& socket, const uint8_t* data, int32_t length, int32_t* written) {
  *written = 0;
  if (length <= 0) return WriteOutcome::CompletedAtOnce;
  ssize_t n = send(socket.id, data, static_cast<size_t>(length), kSendFlags);
  if (n == length) {
    *written = length;
    return WriteOutcome::CompletedAtOnce;
  }
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    return WriteOutcome::FailedToStart;
  int32_t total = n > 0 ? static_cast<int32_t>(n) : 0;
  const long long deadlineMs = MonotonicMs() +
                               static_cast<long long>(socket.write.msPerByte) * length +
                               socket.write.constantMs;
  while (total < length) {
    const long long left = deadlineMs - MonotonicMs();
    if (left <= 0) break;
    pollfd p{socket.id, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    n = send(socket.id, data + total, static_cast<size_t>(length - total), kSendFlags);
    if (n > 0) {
      total += static_cast<int32_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      break;
    }
  }
  *written = total;
  return WriteOutcome::Pended;
}

int32_t SendNow(Socket& socket, const uint8_t* data, int32_t length) {
  if (length <= 0) return 0;
  const ssize_t n = send(socket.id, data, static_cast<size_t>(length), kSendFlags | MSG_DONTWAIT);
  if (n >= 0) return static_cast<int32_t>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void Disconnect(Socket& socket) {
  socket.peerGone.store(true);
  if (socket.id != kInvalidPort) (void)shutdown(socket.id, SHUT_RDWR);
}

Readiness WaitReadable(Socket& socket, int32_t timeoutMs, WakeUp wake) {
  // A wake descriptor of -1 is skipped by poll().
  pollfd fds[2] = {{wake == WakeUp::Ends ? static_cast<int>(socket.wakeRead) : -1, POLLIN, 0},
                   {socket.id, POLLIN, 0}};
  const nfds_t count = socket.peerGone.load() ? 1 : 2;
  const int ready = poll(fds, count, timeoutMs);
  if (ready == 0) return Readiness::TimedOut;
  if (ready < 0) return Readiness::Woken;
  if (fds[0].revents != 0) {
    platform::posix::LowerWakeDescriptor(WakeOf(socket));
    return Readiness::Woken;
  }
  // The end of stream and errors read as readable: Receive then reports them.
  return count == 2 && fds[1].revents != 0 ? Readiness::Readable : Readiness::Woken;
}

int32_t Receive(Socket& socket, uint8_t* destination, uint32_t most) {
  const ssize_t n = recv(socket.id, destination, most, 0);
  if (n > 0) return static_cast<int32_t>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  socket.peerGone.store(true);
  return -1;
}

void Wake(Socket& socket) { platform::posix::RaiseWakeDescriptor(WakeOf(socket)); }

const bool kCallerMayRead = true;
void Nudge(Socket& socket) { Wake(socket); }

void Close(Socket& socket) { Forget(socket); }

void Forget(Socket& socket) {
  // close() alone: a shutdown() would end the connection for the opener too.
  if (socket.id != kInvalidPort) close(socket.id);
  platform::posix::WakeDescriptor wake{static_cast<int>(socket.wakeRead),
                                       static_cast<int>(socket.wakeWrite)};
  platform::posix::CloseWakeDescriptor(&wake);
  socket.id = kInvalidPort;
  socket.wakeRead = socket.wakeWrite = -1;
}

}  // namespace kel::transport::tcp
