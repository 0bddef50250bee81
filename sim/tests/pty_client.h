// SPDX-License-Identifier: MIT
// The host side of the serial line in tests: opens the simulator's slave in raw mode and
// exchanges bytes with blocking poll() waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kelsim::testing {

class PtyClient {
 public:
  explicit PtyClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~PtyClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const std::string& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `prompts` '>' characters have arrived or `timeout` passes.
  std::string ReadReplies(int prompts = 1,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int seen = 0;
    while (seen < prompts) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      if (!(p.revents & POLLIN)) break;  // hung up
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '>';
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  std::string Transact(const std::string& line,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    Send(line + "\r");
    return ReadReplies(1, timeout);
  }

 private:
  int fd_ = -1;
};

}  // namespace kelsim::testing
