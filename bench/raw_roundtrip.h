// SPDX-License-Identifier: MIT
// One command round trip on a raw descriptor (a tty or a TCP socket): write "PRA\r", then poll and
// read until the prompt '>' has arrived. What a careful hand-written client does, nothing more.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

// The device at `path` opened raw 8N1 at 9600 baud, non-blocking, its queues flushed; -1 on
// failure.
inline int OpenRaw8N1(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
  tio.c_cflag |= CLOCAL | CREAD | CS8;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    close(fd);
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  return fd;
}

inline bool RawRoundTrip(int fd, int timeoutMs = 1000) {
  static const char kCommand[] = "PRA\r";
  const size_t length = sizeof kCommand - 1;
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = write(fd, kCommand + sent, length - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, timeoutMs) <= 0) return false;
    }
  }
  char reply[256];
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    const int ready = poll(&in, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, reply, sizeof reply);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // The prompt is the last byte the controller sends for a command.
    if (std::memchr(reply, '>', static_cast<size_t>(n)) != nullptr) return true;
  }
}

}  // namespace bench
