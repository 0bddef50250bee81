// SPDX-License-Identifier: MIT
#include "control/replay.h"

#include <algorithm>

#include "control/escapes.h"

namespace kelsim {
namespace {

// Each line a command sends ends with its CR, or is the lone '@'.
size_t LinesIn(const std::string& sent) {
  const size_t lines = static_cast<size_t>(std::count(sent.begin(), sent.end(), '\r')) +
                       static_cast<size_t>(std::count(sent.begin(), sent.end(), '@'));
  return lines == 0 ? 1 : lines;
}

// The lines in `sent`, split as the simulator's line assembler splits what it receives.
std::vector<std::string> SplitLines(const std::string& sent) {
  std::vector<std::string> lines;
  std::string partial;
  for (const char c : sent) {
    if (c == '\n') continue;
    if (c == '\r') {
      lines.push_back(partial);
      partial.clear();
    } else if (c == '@' && partial.empty()) {
      lines.emplace_back("@");
    } else {
      partial.push_back(c);
    }
  }
  return lines;
}

}  // namespace

std::vector<ExpectedLine> ExpectedLines(const std::vector<RecordedCommand>& commands) {
  std::vector<ExpectedLine> expected;
  for (const RecordedCommand& command : commands) {
    const std::vector<std::string> lines = SplitLines(command.sent);
    if (lines.empty()) continue;
    if (command.received.find('>') != std::string::npos) {
      expected.push_back({lines.front(), Reply::Bytes(command.received), command.traceLine});
    } else {
      for (const std::string& line : lines)
        expected.push_back({line, Reply::Silence(), command.traceLine});
    }
  }
  return expected;
}

Replay::Replay(const std::vector<RecordedCommand>& commands, bool strict,
               std::function<void(const std::string&)> report)
    : expected_(ExpectedLines(commands)), strict_(strict), report_(std::move(report)) {}

Reply Replay::Answer(const std::string& line) {
  std::string message;
  Reply reply = Reply::Model();
  {
    std::lock_guard lock(mutex_);
    if (failed_) return Reply::Silence();
    if (next_ >= expected_.size()) return Reply::Model();
    const ExpectedLine& expected = expected_[next_];
    if (line == expected.text) {
      ++next_;
      return expected.reply;
    }
    message = "replay: received \"" + Escape(line) + "\" where the trace (line " +
              std::to_string(expected.traceLine) + ") has \"" + Escape(expected.text) + "\"";
    if (strict_) {
      failed_ = true;
      reply = Reply::Silence();
      message += "; --strict: the replay ends";
    } else {
      message += "; the model answers it";
    }
  }
  if (report_) report_(message);
  return reply;
}

bool Replay::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

size_t Replay::Remaining() const {
  std::lock_guard lock(mutex_);
  return expected_.size() - next_;
}

std::optional<std::string> JsonStringMember(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  at += key.size();
  std::string value;
  while (at < line.size() && line[at] != '"') {
    char c = line[at++];
    if (c != '\\') {
      value += c;
      continue;
    }
    if (at >= line.size()) return std::nullopt;
    c = line[at++];
    switch (c) {
      case 'r':
        value += '\r';
        break;
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        if (at + 4 > line.size()) return std::nullopt;
        int code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = HexValue(line[at++]);
          if (digit < 0) return std::nullopt;
          code = code * 16 + digit;
        }
        if (code > 0xFF) return std::nullopt;  // the trace writes bytes only
        value += static_cast<char>(code);
        break;
      }
      default:
        value += c;  // \" and \\ (and any other escaped character as itself)
    }
  }
  if (at >= line.size()) return std::nullopt;  // no closing quote
  return value;
}

ReadTrace ReadTraceCommands(std::istream& trace) {
  ReadTrace result;
  int number = 0;
  for (std::string line; std::getline(trace, line);) {
    ++number;
    if (line.empty()) continue;
    const auto event = JsonStringMember(line, "event");
    if (!event || line.front() != '{') {
      result.error = "line " + std::to_string(number) + " is not a line of the library's trace";
      return result;
    }
    if (*event != "command") continue;
    const auto sent = JsonStringMember(line, "sent");
    const auto received = JsonStringMember(line, "received");
    if (!sent || !received) {
      result.error =
          "line " + std::to_string(number) + " is a command without its sent and received bytes";
      return result;
    }
    result.commands.push_back({*sent, *received, number});
  }
  return result;
}

void QueueReplay(Simulator& sim, const std::vector<RecordedCommand>& commands) {
  for (const RecordedCommand& command : commands) {
    if (command.received.find('>') != std::string::npos) {
      sim.ScriptNext(Reply::Bytes(command.received));
    } else {
      for (size_t i = 0; i < LinesIn(command.sent); ++i) sim.ScriptNext(Reply::Silence());
    }
  }
}

}  // namespace kelsim
