// SPDX-License-Identifier: MIT
#include "command_parser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace kelsim {
namespace {

Command Fail(char error) { return Command{CommandKind::Error, 0, 0, error}; }

Command Make(CommandKind kind, char port = 0, long value = 0) {
  return Command{kind, port, value, 0};
}

// A whole-text signed decimal: optional sign, at least one digit, nothing after.
std::optional<long> ParseDecimal(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::optional<long> ValueIn(const std::string& text, long low, long high) {
  const auto value = ParseDecimal(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

Command ParseConfigure(const std::string& rest) {
  if (rest.empty()) return Fail('1');
  const char port = Upper(rest[0]);
  if (port == 'S' && rest.size() >= 2 && Upper(rest[1]) == 'A') {
    const auto value = ValueIn(rest.substr(2), 0, 255);
    return value ? Make(CommandKind::Special, 'S', *value) : Fail('5');
  }
  if (port == 'D') return Fail('A');
  if (port != 'A' && port != 'B' && port != 'C') return Fail('4');
  const auto value = ValueIn(rest.substr(1), 0, 255);
  return value ? Make(CommandKind::Configure, port, *value) : Fail('5');
}

Command ParseWrite(const std::string& rest) {
  if (rest.empty()) return Fail('1');
  const char port = Upper(rest[0]);
  if (port == 'D') return Fail('A');
  if (port != 'A' && port != 'B' && port != 'C' && port != 'S') return Fail('4');
  // -128..-1 are accepted because the library writes port B as a signed 8-bit value.
  const auto value = ValueIn(rest.substr(1), -128, 255);
  return value ? Make(CommandKind::Write, port, *value) : Fail('5');
}

Command ParseRead(const std::string& rest) {
  if (rest.empty()) return Fail('1');
  const char port = Upper(rest[0]);
  if (port != 'A' && port != 'B' && port != 'C' && port != 'D' && port != 'S') return Fail('4');
  if (rest.size() > 1) return Fail('1');
  return Make(CommandKind::Read, port);
}

}  // namespace

bool IsSupportedBaud(long rate) {
  for (long supported : {300L, 1200L, 2400L, 4800L, 9600L, 19200L, 38400L, 57600L, 115200L}) {
    if (rate == supported) return true;
  }
  return false;
}

Command ParseCommand(const std::string& line) {
  if (line.empty() || line == "@") return Make(CommandKind::Empty);
  const char first = Upper(line[0]);
  if (first == 'B') {
    // "B" and a number is the baud command; "B" and anything else is no command at all.
    const auto rate = ParseDecimal(line.substr(1));
    if (!rate) return Fail('1');
    return IsSupportedBaud(*rate) ? Make(CommandKind::Baud, 0, *rate) : Fail('9');
  }
  if (first != 'P' || line.size() < 2) return Fail('1');
  const std::string rest = line.substr(2);
  switch (Upper(line[1])) {
    case 'C':
      return ParseConfigure(rest);
    case 'W':
      return ParseWrite(rest);
    case 'R':
      return ParseRead(rest);
    default:
      return Fail('1');
  }
}

}  // namespace kelsim
