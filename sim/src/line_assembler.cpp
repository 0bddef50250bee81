// SPDX-License-Identifier: MIT
#include "line_assembler.h"

#include <utility>

namespace kelsim {

std::vector<std::string> LineAssembler::Feed(const char* data, size_t length) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '\n') continue;
    if (c == '\r') {
      lines.push_back(std::move(partial_));
      partial_.clear();
    } else if (c == '@' && partial_.empty()) {
      lines.emplace_back("@");
    } else {
      partial_.push_back(c);
    }
  }
  return lines;
}

}  // namespace kelsim
