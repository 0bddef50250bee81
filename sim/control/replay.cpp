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

}  // namespace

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
    result.commands.push_back({*sent, *received});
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
