// SPDX-License-Identifier: MIT
// Where the host's bytes come from and the replies go: a pty (server.h) or a TCP client
// (tcp_server.h). Each serves on a thread of its own and hands every assembled line to the line
// handler; nothing here knows the command language.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kelsim {

struct Outgoing {
  bool send = false;
  std::string bytes;
  std::chrono::steady_clock::duration delay{};
  size_t chunkBytes = 0;  // 0: in one piece
  std::chrono::steady_clock::duration gap{};
};

using RawHandler = std::function<void(const char* data, size_t length)>;
using LineHandler =
    std::function<Outgoing(const std::string& line, std::chrono::steady_clock::time_point at)>;

class LineServer {
 public:
  virtual ~LineServer() = default;
  virtual void Stop() = 0;  // idempotent
  virtual bool Running() const = 0;
  virtual std::string SlavePath() const = 0;
  virtual std::string DevicePath() const = 0;
  virtual void HangUp() = 0;
  virtual bool Reconnect() = 0;
  // The speed the host's line is set to, in bit/s; 0 when unknown.
  virtual int LineRate() const = 0;
  // Paces the bytes both ways at LineRate(), 10 bits a byte, as a real line would; the pty server
  // does, a TCP server has no line of its own and ignores it.
  virtual void SetLineTime(bool) {}
};

// Serves on a new pty, with `linkPath` (when not empty) a symlink to its slave; nullptr when the
// pty or the link cannot be made, and on systems without ptys.
std::unique_ptr<LineServer> StartPtyServer(RawHandler onRaw, LineHandler onLine,
                                           const std::string& linkPath);

}  // namespace kelsim
