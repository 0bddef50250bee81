// SPDX-License-Identifier: MIT
// The motor control chip, driven as the library drives it: bytes handed over with the strobe on
// port C and the ready flag on port B, on a hand-driven clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_fixture.h"
#include "motor_chip.h"

namespace kelsim::testing {
namespace {

using std::chrono::milliseconds;

class MotorChipTest : public ControllerTest {
 protected:
  bool ReadyFlag() { return (Read("prb") & 128) != 0; }
  bool HomeLow() { return (Read("prc") & 32) == 0; }
  void PortC(int value) { Run("pwc" + std::to_string(value)); }

  // One byte as the library hands it over. True when the chip was ready before the strobe and
  // dropped its ready flag after it.
  bool HandOver(int m, int byte) {
    PortC(28 + m);
    if (!ReadyFlag()) return false;
    Run("pwb" + std::to_string(static_cast<signed char>(byte)));
    PortC(20 + m);
    const bool dropped = !ReadyFlag();
    PortC(28 + m);
    return dropped;
  }
  bool Send(int m, const std::string& text) {
    for (unsigned char c : text) {
      if (!HandOver(m, c)) return false;
    }
    return HandOver(m, 13);
  }
  // Latches the trigger mask (bit i set: motor i disabled) with the latch pulse on bit 7.
  void LatchTriggerMask(int mask) {
    Run("pwb" + std::to_string(mask));
    PortC(156);
    PortC(28);
  }
  MotorState Motor(int m) { return controller.chip().Motor(m, now); }
};

TEST_F(MotorChipTest, TakesEachStrobedByteAndAssemblesTheCommand) {
  ASSERT_TRUE(Send(2, "N 100"));
  const MotorState m2 = Motor(2);
  EXPECT_EQ(m2.bytes, (std::vector<int>{78, 32, 49, 48, 48, 13}));
  EXPECT_EQ(m2.commands, (std::vector<std::string>{"N 100"}));
  EXPECT_EQ(m2.stepCount, 100);
  EXPECT_TRUE(Motor(0).bytes.empty()) << "only the selected motor takes the byte";
}

TEST_F(MotorChipTest, ReadyRisesOnlyWhenTheStrobeIsReleased) {
  PortC(28);
  EXPECT_TRUE(ReadyFlag());
  Run("pwb66");
  PortC(20);
  EXPECT_FALSE(ReadyFlag());
  Wait(milliseconds(500));
  EXPECT_FALSE(ReadyFlag()) << "still held while the strobe is low";
  PortC(28);
  EXPECT_TRUE(ReadyFlag());
  EXPECT_EQ(Motor(0).bytes, std::vector<int>{66});
}

TEST_F(MotorChipTest, PowerOnLinesHoldMotor0InReset) {
  EXPECT_FALSE(ReadyFlag()) << "port C latch 0: reset and strobe low";
}

TEST_F(MotorChipTest, SetsParametersAndRecordsUnknownText) {
  for (const char* text : {"F 2", "R 100", "S 50", "-", "B", "XYZ", "N-5", ""}) {
    ASSERT_TRUE(Send(1, text)) << text;
  }
  MotorState m = Motor(1);
  EXPECT_EQ(m.prescale, 2);
  EXPECT_EQ(m.rate, 100);
  EXPECT_EQ(m.secondRate, 50);
  EXPECT_FALSE(m.directionPositive);
  EXPECT_TRUE(m.powered);
  EXPECT_EQ(m.stepCount, -5);
  EXPECT_EQ(m.commands,
            (std::vector<std::string>{"F 2", "R 100", "S 50", "-", "B", "XYZ", "N-5", ""}));
  ASSERT_TRUE(Send(1, "C"));
  EXPECT_FALSE(Motor(1).powered);
}

TEST(MotorRate, FollowsThePrescaleAndRateValues) {
  // The speeds the library's speed search aims at with factor 4.
  EXPECT_NEAR(MotorChip::StepsPerSecond(1, 174), 100.0, 0.01);
  EXPECT_NEAR(MotorChip::StepsPerSecond(1, 249), 1000.0, 1.0);
  EXPECT_NEAR(MotorChip::StepsPerSecond(4, 189), 10.0, 0.001);
  EXPECT_NEAR(MotorChip::StepsPerSecond(33, 84), 1.0, 0.001);
  EXPECT_GT(MotorChip::StepsPerSecond(0, 255), 0.0) << "a bad divisor must not stall or reverse";
}

TEST_F(MotorChipTest, MoveTakesStepsOverRateSecondsAndIsNotReadyMeanwhile) {
  ASSERT_TRUE(Send(0, "N 200"));
  ASSERT_TRUE(Send(0, "G"));
  EXPECT_TRUE(Motor(0).moving);
  EXPECT_FALSE(ReadyFlag());
  Wait(milliseconds(1000));
  EXPECT_NEAR(static_cast<double>(Motor(0).chipPosition), 100.0, 1.0);
  EXPECT_FALSE(ReadyFlag());
  Wait(milliseconds(1100));
  EXPECT_EQ(Motor(0).chipPosition, 200);
  EXPECT_FALSE(Motor(0).moving);
  EXPECT_TRUE(ReadyFlag());

  ASSERT_TRUE(Send(0, "-"));
  ASSERT_TRUE(Send(0, "G"));
  controller.chip().SetTimeScale(10, now);
  Wait(milliseconds(210));
  EXPECT_EQ(Motor(0).chipPosition, 0) << "ten times faster, back down by 200";
  ASSERT_TRUE(Send(0, "O"));
  Wait(milliseconds(10));
  EXPECT_EQ(Motor(0).chipPosition, -1);
}

TEST_F(MotorChipTest, DisabledTriggerPausesTheMove) {
  LatchTriggerMask(1);
  EXPECT_EQ(controller.chip().TriggerMask(), 1);
  ASSERT_TRUE(Send(0, "N 50"));
  ASSERT_TRUE(Send(0, "G"));
  Wait(milliseconds(2000));
  EXPECT_EQ(Motor(0).chipPosition, 0);
  EXPECT_TRUE(Motor(0).moving);

  Run("pwb0");  // the latch is low: the mask stays
  EXPECT_EQ(controller.chip().TriggerMask(), 1);
  LatchTriggerMask(0);
  Wait(milliseconds(600));
  EXPECT_EQ(Motor(0).chipPosition, 50);
}

TEST_F(MotorChipTest, JogRunsUntilQWhichNeedsNoCarriageReturn) {
  ASSERT_TRUE(Send(3, "J"));
  Wait(milliseconds(500));
  EXPECT_TRUE(Motor(3).jogging);
  EXPECT_TRUE(ReadyFlag()) << "a jogging motor can take the Q";
  ASSERT_TRUE(HandOver(3, 'Q'));
  const MotorState m = Motor(3);
  EXPECT_FALSE(m.jogging);
  EXPECT_NEAR(static_cast<double>(m.chipPosition), 50.0, 1.0);
  EXPECT_EQ(m.commands, (std::vector<std::string>{"J", "Q"}));
  Wait(milliseconds(500));
  EXPECT_EQ(Motor(3).chipPosition, m.chipPosition);
}

TEST_F(MotorChipTest, AbortLineStopsTheMoveAndLetsReadyRise) {
  ASSERT_TRUE(Send(1, "N 1000"));
  ASSERT_TRUE(Send(1, "G"));
  Wait(milliseconds(1000));
  PortC(12 + 1);
  EXPECT_TRUE(ReadyFlag());
  const long long stoppedAt = Motor(1).chipPosition;
  EXPECT_FALSE(Motor(1).moving);
  Wait(milliseconds(1000));
  PortC(28 + 1);
  EXPECT_EQ(Motor(1).chipPosition, stoppedAt);
}

TEST_F(MotorChipTest, ResetLineStopsTheMotorAndDropsItsPendingText) {
  ASSERT_TRUE(Send(2, "J"));
  ASSERT_TRUE(HandOver(2, 'N'));
  ASSERT_TRUE(HandOver(2, '7'));
  PortC(24 + 2);
  EXPECT_FALSE(ReadyFlag());
  EXPECT_FALSE(Motor(2).jogging);
  PortC(28 + 2);
  ASSERT_TRUE(Send(2, "N 3"));
  EXPECT_EQ(Motor(2).commands, (std::vector<std::string>{"J", "N 3"}));
  EXPECT_EQ(Motor(2).stepCount, 3);
}

TEST_F(MotorChipTest, HomeInputIsLowWhileTheSelectedMotorIsAtZero) {
  controller.chip().SetPosition(1, 5, now);
  PortC(28 + 0);
  EXPECT_TRUE(HomeLow());
  PortC(28 + 1);
  EXPECT_FALSE(HomeLow());
  ASSERT_TRUE(Send(1, "-"));
  ASSERT_TRUE(Send(1, "N 5"));
  ASSERT_TRUE(Send(1, "G"));
  Wait(milliseconds(100));
  EXPECT_TRUE(HomeLow());
}

TEST_F(MotorChipTest, NeverReadyChipTakesNothing) {
  controller.chip().SetNeverReady(true);
  EXPECT_FALSE(HandOver(0, 'G'));
  Run("pwb71");
  PortC(20);
  PortC(28);
  EXPECT_TRUE(Motor(0).bytes.empty());
}

TEST_F(MotorChipTest, NeverAcknowledgingChipKeepsReadyHighAndTakesNothing) {
  controller.chip().SetNeverAcknowledges(true);
  EXPECT_FALSE(HandOver(0, 'G'));
  EXPECT_TRUE(ReadyFlag());
  EXPECT_TRUE(Motor(0).bytes.empty());
}

TEST_F(MotorChipTest, SlowAcknowledgementDelaysReadyAfterRelease) {
  controller.chip().SetSlowAcknowledge(milliseconds(50));
  ASSERT_TRUE(HandOver(0, 'B'));
  EXPECT_FALSE(ReadyFlag());
  Wait(milliseconds(49));
  EXPECT_FALSE(ReadyFlag());
  Wait(milliseconds(1));
  EXPECT_TRUE(ReadyFlag());
}

}  // namespace
}  // namespace kelsim::testing
