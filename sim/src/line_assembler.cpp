// SPDX-License-Identifier: MIT
#include "line_assembler.h"

#include <utility>

namespace kelsim {

void LineAssembler::Trim(size_t keep) {
  if (partial_.size() <= keep) return;
  dropped_ += partial_.size() - keep;
  partial_.erase(0, partial_.size() - keep);
}

std::vector<std::string> LineAssembler::Feed(const char* data, size_t length) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '\n') continue;
    if (c == '\r') {
      Trim(kLongestLine);
      lines.push_back(std::move(partial_));
      partial_.clear();
    } else if (c == '@' && partial_.empty()) {
      lines.emplace_back("@");
    } else {
      if (partial_.size() >= 2 * kLongestLine) Trim(kLongestLine);  // in halves: cheap per byte
      partial_.push_back(c);
    }
  }
  return lines;
}

}  // namespace kelsim
