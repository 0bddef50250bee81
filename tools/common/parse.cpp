// SPDX-License-Identifier: MIT
#include "parse.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tool_limits.h"

namespace toolcore {

// Turns text from people into numbers and accepts it only when the whole text is one number.
// ParseIntIn and ParseLineRate build on ParseInt and add a limit on the value, with a refusal text
// for callers that pass a place for it. On failure the parsers leave the caller's value untouched.
bool ParseInt(const std::string& text, int* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;  // from_chars takes '-' but not '+'
  // Without this "+-5" would pass as -5, since the plus is already skipped.
  if (begin != text.data() && begin != end && *begin == '-') return false;
  int parsed = 0;
  const auto [stop, error] = std::from_chars(begin, end, parsed, 10);
  // Refuses "" and "+" (nothing left), 2147483648 (out of range) and "12a" (stops early).
  if (begin == end || error != std::errc() || stop != end) return false;
  *value = parsed;
  return true;
}

bool ParseDouble(const std::string& text, double* value) {
  // Plain decimal notation only: strtod alone would also take hex, "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // The character filter still lets "1-2" or "1e5e" through; strtod stops early there, so *end is
  // not the terminator. ERANGE refuses 1e999.
  if (*end != '\0' || errno == ERANGE || std::isnan(parsed)) return false;
  *value = parsed;
  return true;
}

std::optional<int> ParseIntIn(const std::string& text, const std::string& field, int low, int high,
                              std::string* refusal) {
  int parsed = 0;
  if (ParseInt(text, &parsed) && parsed >= low && parsed <= high) return parsed;
  if (refusal != nullptr) *refusal = RangeRefusal(field, low, high, text);
  return std::nullopt;
}

std::optional<int> ParseLineRate(const std::string& text, const std::string& field,
                                 std::string* refusal) {
  int parsed = 0;
  if (ParseInt(text, &parsed) && IsLineRate(parsed)) return parsed;
  if (refusal != nullptr) *refusal = OneOfRefusal(field, LineRateList(), text);
  return std::nullopt;
}

}  // namespace toolcore
