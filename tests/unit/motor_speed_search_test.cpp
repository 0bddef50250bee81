// SPDX-License-Identifier: MIT
// The prescale search of MotorSpeed at the edges of its range.
#include <gtest/gtest.h>

#include <limits>

#include "motor/speed_search.h"

namespace kel::motor {
namespace {

// factor for a given q at speed 1: q = factor * 12500 / 6.
double FactorForQ(double q) { return q * 6.0 / 12500.0; }

struct EdgeCase {
  const char* name;
  double q;
  bool inRange;
  int32_t prescale, rate;
};

TEST(MotorPrescaleSearch, FindsTheSmallestPrescaleThatBringsTheRateInto1To255) {
  const EdgeCase cases[] = {
      {"q at 1.3375: R would be 256", 1.3375, false, 0, 0},
      {"q just above 1.3375", 1.34, true, 1, 255},
      {"R exactly 1 with n = 1", 256.3375, true, 1, 1},
      {"R just below 1 moves to n = 2", 256.34, true, 2, 255},
      {"largest q with a usable prescale", 255.0 * 254 + 1.3375, true, 254, 1},
      {"R in range only at n = 255", 255.0 * 254 + 1.5, false, 0, 0},
      {"beyond n = 255", 255.0 * 255 + 10, false, 0, 0},
      {"negative q", -50, false, 0, 0},
  };
  for (const EdgeCase& c : cases) {
    const SpeedSetting s = PlanSpeed(1.0, 0, FactorForQ(c.q));
    EXPECT_EQ(s.inRange, c.inRange) << c.name;
    if (!c.inRange) continue;
    EXPECT_EQ(s.prescale, c.prescale) << c.name;
    EXPECT_EQ(s.rate, c.rate) << c.name;
    EXPECT_FALSE(s.sendsSecondRate) << c.name;
  }
}

TEST(MotorPrescaleSearch, UsesTheSecondRateOnlyWithPrescale1AndAPositiveDivisor) {
  SpeedSetting s = PlanSpeed(100, 4, 4);  // R = 174
  EXPECT_TRUE(s.sendsSecondRate);
  EXPECT_EQ(s.secondRate, 43);
  s = PlanSpeed(100, 175, 4);
  EXPECT_EQ(s.secondRate, 1) << "raised to 1 when the division gives 0";
  s = PlanSpeed(100, 0, 4);
  EXPECT_FALSE(s.sendsSecondRate);
  s = PlanSpeed(10, 10, 4);  // prescale 4: the divisor is not used
  EXPECT_FALSE(s.sendsSecondRate);
  EXPECT_EQ(s.prescale, 4);
}

TEST(MotorPrescaleSearch, NonFiniteAndHugeInputsAreOutOfRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const double inputs[][2] = {{0, 4},     {-0.0, 4},       {0, 0},     {inf, 4},
                              {-inf, 4},  {100, inf},      {100, nan}, {nan, 4},
                              {inf, inf}, {1e-300, 1e300}, {1e300, 4}, {-1e-300, 1e300}};
  for (const auto& in : inputs) {
    EXPECT_FALSE(PlanSpeed(in[0], 1, in[1]).inRange) << in[0] << " " << in[1];
  }
}

}  // namespace
}  // namespace kel::motor
