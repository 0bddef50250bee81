// SPDX-License-Identifier: MIT
// C-style escapes for bytes in text: the control commands of kel900-sim take them, its log
// prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelsim {

// \r \n \t \a \0 \\ \" and \xHH (one or two hex digits); nullopt for any other escape.
std::optional<std::string> Unescape(std::string_view text);
// Printable ASCII stays (backslash and double quote escaped); everything else as above.
std::string Escape(std::string_view bytes);
// The value of one hex digit, or -1.
int HexValue(char c);

}  // namespace kelsim
