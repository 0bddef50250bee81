// SPDX-License-Identifier: MIT
// Turning a speed into the chip's rate values: the prescale search. Pure logic.
#pragma once
#include <cstdint>

namespace kel::motor {

// The prescale values that can be programmed: 1 to this.
constexpr int32_t kLargestPrescale = 254;

struct SpeedSetting {
  bool inRange;          // false: no prescale in 1..254 gives a rate value in 1..255
  int32_t prescale;      // n, for "F %d"
  int32_t rate;          // R, for "R %d"
  int32_t secondRate;    // S, for "S %d", when sendsSecondRate
  bool sendsSecondRate;  // true: "R %d" then "S %d"; false: "F %d" then "R %d"
};

// q = factor * 12500 / (speed * 6); R = 255 * n + 2.3375 - q truncated, for the smallest n that
// brings R into 1..255. With n = 1 and a divisor of 1 or more, S = R / divisor (at least 1) is sent
// instead of the prescale. Zero, negative, infinite and NaN inputs come out of range.
SpeedSetting PlanSpeed(double speed, int32_t divisor, double factor);

}  // namespace kel::motor
