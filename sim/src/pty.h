// SPDX-License-Identifier: MIT
// The controller's end of the serial line: a pseudo-terminal master. We keep one slave fd open
// (never read) so that the master does not report a hang-up, and spin a poll() loop, whenever the
// library has closed its port.
#pragma once

#include <string>

namespace kelsim {

class Pty {
 public:
  Pty() = default;
  ~Pty() { Close(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Open();  // a new pair; the slave in raw mode. Closes any pair held before.
  void Close();
  bool IsOpen() const { return master_ >= 0; }
  int master() const { return master_; }
  int heldSlave() const { return heldSlave_; }  // for the line settings only: never read
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int heldSlave_ = -1;
  std::string slavePath_;
};

// Makes `link` a symlink to `target`, replacing an older symlink atomically. Fails (false) when
// `link` exists and is not a symlink.
bool PointLink(const std::string& link, const std::string& target);
// Removes `link` when it is a symlink that still points to `target`.
void RemoveLinkIfPointsTo(const std::string& link, const std::string& target);

}  // namespace kelsim
