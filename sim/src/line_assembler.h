// SPDX-License-Identifier: MIT
// Turns the received byte stream into command lines: CR ends a line, LF is ignored, and a '@' as
// the first byte of a line is a complete command by itself. A line keeps at most kLongestLine
// bytes: past that its oldest bytes are dropped (and counted), so that a stream without a CR
// cannot grow it.
#pragma once

#include <string>
#include <vector>

namespace kelsim {

class LineAssembler {
 public:
  // Returns the lines completed by these bytes, in order.
  static constexpr size_t kLongestLine = 4096;

  std::vector<std::string> Feed(const char* data, size_t length);
  void Reset() { partial_.clear(); }
  size_t DroppedBytes() const { return dropped_; }

 private:
  void Trim(size_t keep);  // drops the oldest bytes past `keep`

  std::string partial_;
  size_t dropped_ = 0;
};

}  // namespace kelsim
