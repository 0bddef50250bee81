// SPDX-License-Identifier: MIT
// Turns the received byte stream into command lines: CR ends a line, LF is ignored, and a '@' as
// the first byte of a line is a complete command by itself.
#pragma once

#include <string>
#include <vector>

namespace kelsim {

class LineAssembler {
 public:
  // Returns the lines completed by these bytes, in order.
  std::vector<std::string> Feed(const char* data, size_t length);
  void Reset() { partial_.clear(); }

 private:
  std::string partial_;
};

}  // namespace kelsim
