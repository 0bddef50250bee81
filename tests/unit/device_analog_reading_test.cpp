// SPDX-License-Identifier: MIT
// The arithmetic of a conversion at the edges that bytes from a real converter never reach: any
// int32 can come back as a "byte", and any int32 can be given as a channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "device/analog_reading.h"

namespace kel::device {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(AnalogReading, CombinesTheBitPatternsOfWhateverWasRead) {
  const struct {
    int32_t high, low;
    const AnalogFormat& format;
    int32_t reading;
    bool inRange;
  } cases[] = {
      {3, 0x1C0, kAnalog10, 0x0F, true},  // a low "byte" above 255 overlaps the high one
      {0, -1, kAnalog10, -1, false},  // a negative read sets every bit; the shift keeps the sign
      {-1, 0, kAnalog12, -16, false},
      {0x800000, 0, kAnalog12, kMin >> 4, false},  // shifted into the sign bit: wraps, no overflow
      {255, 255, kAnalog10, 1023, true},
      {256, 0, kAnalog12, 4096, false},
  };
  for (const auto& c : cases) {
    const int32_t reading = CombineReading(c.high, c.low, c.format);
    EXPECT_EQ(reading, c.reading) << c.high << ", " << c.low;
    EXPECT_EQ(InRange(reading, c.format), c.inRange) << c.high << ", " << c.low;
  }
}

TEST(AnalogReading, ControlBytesOfExtremeChannelsWrapInThirtyTwoBits) {
  EXPECT_EQ(ControlByte(-1, kAnalog8), -16);
  EXPECT_EQ(ControlByte(kMax, kAnalog12), -4);
  EXPECT_EQ(ControlByte(kMin, kAnalog10), 0);
  EXPECT_EQ(ControlByte(15, kAnalog12), 252);
}

}  // namespace
}  // namespace kel::device
