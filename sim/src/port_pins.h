// SPDX-License-Identifier: MIT
// One 8-bit port of the controller: a direction register (set bit = output), an output latch and
// the levels that the outside world puts on the pins.
#pragma once

namespace kelsim {

struct PortPins {
  int direction = 0;
  int latch = 0;
  int inputs = 0;

  // What the outside sees on the pins: the latch where driven. Undriven pins read low here, so a
  // line that is not an output never counts as asserted-high.
  int Driven() const { return latch & direction; }
  // What a read of the port returns.
  int Read() const { return (latch & direction) | (inputs & ~direction & 0xFF); }
};

}  // namespace kelsim
