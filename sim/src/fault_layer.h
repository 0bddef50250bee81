// SPDX-License-Identifier: MIT
// What stands between the model and the wire: silence, scripted replies, and the reshaping of
// reply bytes (noise, overlong text). Timing faults (delay, chunks) are applied by OutputQueue.
#pragma once

#include <chrono>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "kelsim/simulator.h"

namespace kelsim {

class FaultLayer {
 public:
  // How to answer a received line: Silence (neither executed nor answered), Model (execute and
  // answer), or Bytes (answer with these bytes, not executed). Consumes silence counts and
  // scripted replies.
  Reply Choose(const std::string& line);
  // Overlong filler before the final '>' (appended when there is none), then the noise prefix.
  std::string Shape(std::string reply) const;

  void SetSilent(bool on) { silent_ = on; }
  void SilenceNextLines(int n) { silenceNext_ = n > 0 ? n : 0; }
  void SetNoise(std::string bytes) { noise_ = std::move(bytes); }
  void SetOverlong(size_t fillerChars) { overlong_ = fillerChars; }
  void ScriptNext(Reply r) { next_.push_back(std::move(r)); }
  void ScriptMatching(const std::string& pattern, std::vector<Reply> replies);
  void ClearScripts();

 private:
  struct Script {
    std::regex pattern;
    std::deque<Reply> replies;
  };
  bool silent_ = false;
  int silenceNext_ = 0;
  std::string noise_;
  size_t overlong_ = 0;
  std::deque<Reply> next_;
  std::vector<Script> scripts_;
};

}  // namespace kelsim
