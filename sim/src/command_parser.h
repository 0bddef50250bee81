// SPDX-License-Identifier: MIT
// The controller's command language: one received line becomes one command, or the error
// character the controller answers it with.
#pragma once

#include <string>

namespace kelsim {

enum class CommandKind {
  Empty,      // "" or "@": answered with the prompt
  Configure,  // PC<port><v>: direction register of A, B or C
  Special,    // PCSA<v>: SPI / special configuration
  Write,      // PW<port><v>: A, B, C or S (one byte to the ADC)
  Read,       // PR<port>: A, B, C, D or S (next byte from the ADC)
  Baud,       // B<rate>
  Error,      // answered with "?<error>"
};

struct Command {
  CommandKind kind = CommandKind::Error;
  char port = 0;   // upper case
  long value = 0;  // already range-checked; writes are not yet masked to 8 bits
  char error = '1';
};

Command ParseCommand(const std::string& line);

// The baud rates the controller accepts with "B<rate>".
bool IsSupportedBaud(long rate);

}  // namespace kelsim
