// SPDX-License-Identifier: MIT
// The converter on SPI: result byte layout per mode, channel selection, and the reset line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "adc.h"
#include "controller_fixture.h"

namespace kelsim::testing {
namespace {

struct ConversionCase {
  int control;
  int channel;
  int value12;
  int bytes[4];  // 8-bit value, high, low, then 0
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << "PWS" << c.control << " with " << c.value12 << " on channel " << c.channel;
}

class AdcConversion : public ControllerTest,
                      public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(AdcConversion, ReadsReturnTheBytesInOrder) {
  const ConversionCase& c = GetParam();
  controller.adc().SetConstant(c.channel, c.value12);
  Run("PWS" + std::to_string(c.control));
  for (int expected : c.bytes) EXPECT_EQ(Read("PRS"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AdcConversion,
    ::testing::Values(ConversionCase{48, 3, 4095, {255, 255, 192, 0}},   // 10-bit 1023
                      ConversionCase{48, 3, 36, {2, 2, 64, 0}},          // 10-bit 9
                      ConversionCase{60, 3, 291, {18, 18, 48, 0}},       // 12-bit 291
                      ConversionCase{12, 0, 4095, {255, 255, 240, 0}},   // 12-bit top
                      ConversionCase{-16, 15, 2000, {125, 125, 0, 0}}),  // signed byte 240
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
      return "Control" + std::to_string(info.param.control & 0xFF) + "Value" +
             std::to_string(info.param.value12);
    });

TEST(AdcLayout, HostCombinationGivesBackEveryValue) {
  for (int v12 = 0; v12 <= 4095; ++v12) {
    for (bool twelve : {false, true}) {
      Adc adc;
      adc.SetConstant(0, v12);
      adc.WriteControl(twelve ? 12 : 0, 0);
      ASSERT_EQ(adc.ReadByte(), v12 >> 4);
      const int high = adc.ReadByte();
      const int low = adc.ReadByte();
      ASSERT_LE(high, 255);
      ASSERT_LE(low, 255);
      const int combined = (high << 8) | low;
      if (twelve) {
        ASSERT_EQ(combined >> 4, v12);
      } else {
        ASSERT_EQ(combined >> 6, v12 >> 2);
      }
    }
  }
}

TEST_F(ControllerTest, AdcReadsZeroWithoutAControlByte) { EXPECT_EQ(Read("PRS"), 0); }

TEST_F(ControllerTest, PortCBit6HighHoldsTheAdcInReset) {
  controller.adc().SetConstant(1, 4095);
  Run("PWS16");
  Run("PWC64");
  EXPECT_EQ(Read("PRS"), 0) << "held in reset";
  Run("PWS16");  // ignored while held
  Run("PWC0");
  EXPECT_EQ(Read("PRS"), 0) << "the pending conversion was forgotten";
  Run("PWS16");
  EXPECT_EQ(Read("PRS"), 255);
}

TEST_F(ControllerTest, PortCBit6ResetsTheAdcOnlyAsAnOutput) {
  controller.adc().SetConstant(1, 4095);
  Run("PCC159");  // bit 6 an input
  Run("PWC64");
  Run("PWS16");
  EXPECT_EQ(Read("PRS"), 255);
}

TEST_F(ControllerTest, WaveformIsSampledAtTheControlByteAndClamped) {
  controller.adc().SetWaveform(2, [](double seconds) { return static_cast<int>(seconds * 1000); });
  Wait(std::chrono::milliseconds(1600));
  Run("PWS44");  // channel 2, 12-bit
  Wait(std::chrono::milliseconds(1000));
  EXPECT_EQ(Read("PRS"), 100);
  EXPECT_EQ(Read("PRS"), 100);
  EXPECT_EQ(Read("PRS"), 0) << "1600 = 0x640";
  Wait(std::chrono::milliseconds(5000));
  Run("PWS44");
  EXPECT_EQ(Read("PRS"), 255) << "clamped to 4095";
}

}  // namespace
}  // namespace kelsim::testing
