// SPDX-License-Identifier: MIT
// What the lines of the controller's ports B and C are wired to: the motor control chip on both,
// and the converter's line on port C. Every port B/C value the library writes is built from these.
#pragma once
#include <cstdint>

namespace kel::channel::lines {

// Port C. The chip's control lines are active low: "high" is their resting level.
constexpr int32_t kMotorSelect = 3;     // bits 0-1: the motor the chip's lines address
constexpr int32_t kResetHigh = 4;       // bit 2: the selected motor's reset line
constexpr int32_t kStrobeHigh = 8;      // bit 3: the byte strobe
constexpr int32_t kAbortHigh = 16;      // bit 4: the selected motor's abort line
constexpr int32_t kHomeInput = 32;      // bit 5, an input: low while the motor is at home
constexpr int32_t kConverterLine = 64;  // bit 6: held high, the converter is reset
constexpr int32_t kTriggerMaskLatch =
    128;  // bit 7: high latches port B's low bits as the trigger mask
// Port C directions: every bit an output but the home input.
constexpr int32_t kPortCDirections = 0xFF & ~kHomeInput;

// Port B.
constexpr int32_t kChipByte = 127;   // bits 0-6: the byte handed to the chip
constexpr int32_t kReadyFlag = 128;  // bit 7, an input: the chip is ready for a byte
constexpr int32_t kPortBDirections = kChipByte;
constexpr int32_t kAllTriggersDisabled = 15;  // bits 0-3 of the latched mask, one per motor

// Port C values for motor m: the control lines at rest, or one of them driven low.
constexpr int32_t PortCAtRest(int32_t m) { return kResetHigh | kStrobeHigh | kAbortHigh | m; }
constexpr int32_t PortCStrobeLow(int32_t m) { return PortCAtRest(m) & ~kStrobeHigh; }
constexpr int32_t PortCAbortLow(int32_t m) { return PortCAtRest(m) & ~kAbortHigh; }
constexpr int32_t PortCResetLow(int32_t m) { return PortCAtRest(m) & ~kResetHigh; }

static_assert(PortCAtRest(0) == 28 && PortCStrobeLow(1) == 21 && PortCAbortLow(2) == 14 &&
              PortCResetLow(3) == 27);
static_assert(kPortCDirections == 223 && kPortBDirections == 127);

}  // namespace kel::channel::lines
