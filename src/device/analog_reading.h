// SPDX-License-Identifier: MIT
// How a conversion at each resolution is asked for and how its result bytes make the reading.
// Pure arithmetic, no I/O.
#pragma once
#include <cstdint>

namespace kel::device {

struct AnalogFormat {
  int32_t controlOffset;  // added to channel x 16 in the control byte
  bool combined;          // false: the one byte read is the reading, without a range test
  int32_t shift;          // combined: ((high << 8) | low) >> shift
  int32_t maximum;        // combined: the largest reading accepted
};

constexpr AnalogFormat kAnalog8 = {0, false, 0, 0};
constexpr AnalogFormat kAnalog10 = {0, true, 6, 1023};
constexpr AnalogFormat kAnalog12 = {12, true, 4, 4095};

// The channel is not range-tested: the byte is computed in 32-bit two's complement, so an extreme
// channel wraps instead of overflowing, and the controller judges what arrives.
constexpr int32_t ControlByte(int32_t channel, const AnalogFormat& format) {
  return static_cast<int32_t>(static_cast<uint32_t>(channel) * 16u +
                              static_cast<uint32_t>(format.controlOffset));
}

// The bytes are last values, so any int32: the OR is done on their 32-bit patterns and the shift is
// arithmetic, which keeps a negative combination negative (and so out of range).
constexpr int32_t CombineReading(int32_t high, int32_t low, const AnalogFormat& format) {
  const int32_t bits =
      static_cast<int32_t>((static_cast<uint32_t>(high) << 8) | static_cast<uint32_t>(low));
  return bits >> format.shift;
}

constexpr bool InRange(int32_t reading, const AnalogFormat& format) {
  return reading >= 0 && reading <= format.maximum;
}

}  // namespace kel::device
