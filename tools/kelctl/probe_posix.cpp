// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "tool_limits.h"
#include "port_users.h"
#include "probe.h"

namespace kelctl {
namespace {

using Clock = std::chrono::steady_clock;

speed_t SpeedFor(int rate) {
  switch (rate) {
    case 300:
      return B300;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    default:
      return B115200;
  }
}

// The reply to a CR is "\r\n>": its line time at the rate, plus what a controller takes to answer.
std::chrono::milliseconds AnswerBound(int rate) {
  constexpr int kReplyBits = 3 * 10;
  return std::chrono::milliseconds(150 + kReplyBits * 1000 / rate);
}

// Raw 8N1 at `rate`, no flow control, reads that return at once.
bool SetLine(int fd, int rate) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, SpeedFor(rate));
  cfsetospeed(&tio, SpeedFor(rate));
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Sends one CR; true when the prompt, at the start of a line, arrives within the bound. (Bytes at a
// wrong rate read as noise, which may hold a '>' but hardly "\n>".)
bool AnswersAt(int fd, int rate) {
  if (!SetLine(fd, rate)) return false;
  tcflush(fd, TCIOFLUSH);
  if (write(fd, "\r", 1) != 1) return false;
  const auto deadline = Clock::now() + AnswerBound(rate);
  std::string received;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    if ((wait.revents & (POLLHUP | POLLERR)) != 0 && (wait.revents & POLLIN) == 0) return false;
    char buffer[128];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      if (received.find("\n>") != std::string::npos) return true;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  }
}

}  // namespace

const std::vector<int>& ProbeRates() {
  static const std::vector<int> rates = toolcore::ProbeOrder();
  return rates;
}

ProbeResult ProbePort(const std::string& device) {
  // Checked before the open: a port a process is attached to is not touched at all.
  if (const std::optional<PortUser> user = FindPortUser(device)) {
    return {ProbeResult::Outcome::Busy, 0,
            "open in process " + std::to_string(user->pid) + " (" + user->command + ")"};
  }
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY)
      return {ProbeResult::Outcome::Busy, 0, "another program has it open exclusively"};
    return {ProbeResult::Outcome::Failed, 0, std::strerror(error)};
  }
  if (isatty(fd) == 0) {
    close(fd);
    return {ProbeResult::Outcome::Failed, 0, "not a serial device"};
  }
  // Root passes TIOCEXCL, so the lock (which the kel900 library takes too) is the test that counts.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return {ProbeResult::Outcome::Busy, 0, "another program holds its lock"};
  }
  (void)ioctl(fd, TIOCEXCL);  // nobody else opens it while we probe
  termios saved{};
  const bool restore = tcgetattr(fd, &saved) == 0;
  ProbeResult result{ProbeResult::Outcome::Silent, 0, {}};
  for (const int rate : ProbeRates()) {
    if (AnswersAt(fd, rate)) {
      result = {ProbeResult::Outcome::Found, rate, {}};
      break;
    }
  }
  if (restore) tcsetattr(fd, TCSANOW, &saved);
  (void)ioctl(fd, TIOCNXCL);  // a pty keeps the flag after the close otherwise
  close(fd);
  return result;
}

}  // namespace kelctl
