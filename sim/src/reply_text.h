// SPDX-License-Identifier: MIT
// The controller's reply texts, in the one form the library parses.
#pragma once

#include <string>

namespace kelsim {

inline std::string PromptText() { return "\r\n>"; }

inline std::string ValueText(char port, long value) {
  return "\r\n" + std::string(1, port) + "=" + std::to_string(value) + "\r\n>";
}

inline std::string ErrorText(char code) { return "\r\n?" + std::string(1, code) + "\r\n>"; }

}  // namespace kelsim
