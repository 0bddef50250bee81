// SPDX-License-Identifier: MIT
#include "fault_layer.h"

#include <utility>

namespace kelsim {

Reply FaultLayer::Choose(const std::string& line) {
  if (silent_) return Reply::Silence();
  if (silenceNext_ > 0) {
    --silenceNext_;
    return Reply::Silence();
  }
  if (!next_.empty()) {
    Reply r = std::move(next_.front());
    next_.pop_front();
    return r;
  }
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (!std::regex_match(line, it->pattern)) continue;
    Reply r = std::move(it->replies.front());
    it->replies.pop_front();
    if (it->replies.empty()) scripts_.erase(it);
    return r;
  }
  return Reply::Model();
}

std::string FaultLayer::Shape(std::string reply) const {
  if (overlong_ > 0) {
    const size_t prompt = reply.rfind('>');
    reply.insert(prompt == std::string::npos ? reply.size() : prompt, overlong_, 'x');
  }
  return noise_ + reply;
}

void FaultLayer::ScriptMatching(const std::string& pattern, std::vector<Reply> replies) {
  std::regex compiled(pattern);  // throws before anything changes
  if (replies.empty()) return;
  scripts_.push_back(Script{std::move(compiled), {}});
  for (Reply& r : replies) scripts_.back().replies.push_back(std::move(r));
}

void FaultLayer::ClearScripts() {
  next_.clear();
  scripts_.clear();
}

}  // namespace kelsim
