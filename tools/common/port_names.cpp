// SPDX-License-Identifier: MIT
#include "port_names.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "environment.h"
#include "tool_limits.h"
#include "parse.h"

// Translates between COM numbers and device names, with the process environment as the only store.
// ComNumberFor may add a variable there, and later calls of DeviceOf and ComMappings see it, so a
// name given twice gets the same number.
extern char** environ;

namespace toolcore {

std::map<int, std::string> ComMappings() {
  std::map<int, std::string> mappings;
  constexpr char kPrefix[] = "KEL900_COM";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const size_t equals = variable.find('=');
    if (variable.rfind(kPrefix, 0) != 0 || equals == std::string::npos ||
        equals + 1 == variable.size())
      continue;
    const std::string digits = variable.substr(sizeof kPrefix - 1, equals - (sizeof kPrefix - 1));
    int number = 0;
    // The digit test keeps out signs that ParseInt would take, and ParseInt refuses the empty text
    // of a bare KEL900_COM.
    if (digits.find_first_not_of("0123456789") == std::string::npos && ParseInt(digits, &number)) {
      mappings[number] = variable.substr(equals + 1);
    }
  }
  return mappings;
}

std::string DeviceOf(int comNumber) {
  const std::string variable = "KEL900_COM" + std::to_string(comNumber);
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return value;
  return DefaultDevice(comNumber);
}

std::optional<int> ComNumberFor(const std::string& port) {
  if (port.empty()) return std::nullopt;
  if (port.find_first_not_of("0123456789") == std::string::npos) {
    int number = 0;
    if (!ParseInt(port, &number) || number < 1 || number > kHighestComNumber) return std::nullopt;
    return number;
  }
  const std::map<int, std::string> mappings = ComMappings();
  // The map runs in ascending order, so the lowest of several numbers for one device wins.
  for (const auto& [number, device] : mappings) {
    if (device == port) return number;
  }
  // With 1, 2 and 4 mapped this stops at 3.
  int number = 1;
  while (mappings.count(number) != 0) ++number;
  if (number > kHighestComNumber) return std::nullopt;
  SetVariable("KEL900_COM" + std::to_string(number), port);
  return number;
}

}  // namespace toolcore
