// SPDX-License-Identifier: MIT
// The per-motor bookkeeping: what the library has told each of the four motors, never read back
// from the chip.
#pragma once
#include <cstdint>

#include "api/status.h"

namespace kel::motor {

constexpr int kMotorCount = 4;
// The recorded position of a motor whose position the library does not know.
constexpr int32_t UnknownPosition = 2147483647;

// The member values are the load state.
struct MotorTable {
  // 1 after '+', 0 after '-': the sign of 'G' and 'O' moves
  int32_t direction[kMotorCount] = {1, 1, 1, 1};
  // steps, or UnknownPosition
  int32_t position[kMotorCount] = {UnknownPosition, UnknownPosition, UnknownPosition,
                                   UnknownPosition};
  int32_t stepCount[kMotorCount] = {};      // the number of the last 'N' command
  int32_t jogActive[kMotorCount] = {};      // 1 from a 'J' until the jog is stopped
  int32_t triggerEnable[kMotorCount] = {};  // 1 when the motor's trigger is enabled
  int32_t prescale[kMotorCount] = {};       // the last 'F' value sent; 0 while none was
};

constexpr bool IsMotorIndex(int32_t motor) { return motor >= 0 && motor < kMotorCount; }

// True for a motor index 0..3; otherwise stores code 5, the library's answer to an argument it
// refuses before sending anything, and returns false.
bool AcceptMotorIndex(api::LibraryStatus& status, int32_t motor);

}  // namespace kel::motor
