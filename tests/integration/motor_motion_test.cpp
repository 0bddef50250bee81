// SPDX-License-Identifier: MIT
// MotorSpeed, MotorNumberStep, MotorDirection, MotorGo, MotorJog and the power commands against the
// simulated chip.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using TextList = std::vector<std::string>;

constexpr int32_t kUnknownPosition = 2147483647;

struct SpeedCase {
  const char* name;
  double speed;
  int32_t divisor;
  double factor;
  TextList commands;  // what the chip receives; empty: error 42, nothing sent
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class MotorSpeedRows : public SimulatorTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(MotorSpeedRows, SendOneOfTheTwoPairsOrNothing) {
  OpenSimPort();
  const SpeedCase& c = GetParam();
  int32_t result = -1;
  const long long ms =
      MillisecondsOf([&] { result = MotorSpeed(2, c.speed, c.divisor, c.factor); });
  EXPECT_EQ(sim.Motor(2).commands, c.commands);
  if (c.commands.empty()) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KelGetError(), 42);
    EXPECT_STREQ(KelGetErrorMessage(), "Speed out of range!");
    EXPECT_EQ(sim.RawReceived(), "");
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(KelGetError(), -1);
    EXPECT_GE(ms, 300) << "the settle wait";
  }
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string CaseName(const ::testing::TestParamInfo<SpeedCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WorkedValues, MotorSpeedRows,
                         ::testing::Values(SpeedCase{"s100_d0", 100, 0, 4, {"F 1", "R 174"}},
                                           SpeedCase{"s100_d4", 100, 4, 4, {"R 174", "S 43"}},
                                           SpeedCase{"s100_d300", 100, 300, 4, {"R 174", "S 1"}},
                                           SpeedCase{
                                               "s100_dNegative", 100, -3, 4, {"F 1", "R 174"}},
                                           SpeedCase{"s1000_d0", 1000, 0, 4, {"F 1", "R 249"}},
                                           SpeedCase{"s10_d10", 10, 10, 4, {"F 4", "R 189"}},
                                           SpeedCase{"s1_d0", 1, 0, 4, {"F 33", "R 84"}},
                                           SpeedCase{"s20000_d0", 20000, 0, 4, {}}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(OutOfRange, MotorSpeedRows,
                         ::testing::Values(SpeedCase{"ZeroSpeed", 0, 0, 4, {}},
                                           SpeedCase{"NegativeSpeed", -100, 0, 4, {}},
                                           SpeedCase{"ZeroFactor", 100, 0, 0, {}},
                                           SpeedCase{"ZeroSpeedAndFactor", 0, 0, 0, {}},
                                           SpeedCase{"InfiniteSpeed", kInfinity, 0, 4, {}},
                                           SpeedCase{"InfiniteFactor", 100, 0, kInfinity, {}},
                                           SpeedCase{"NaNSpeed", kNaN, 0, 4, {}},
                                           SpeedCase{"NaNFactor", 100, 0, kNaN, {}},
                                           SpeedCase{"QOverflows", 1e-300, 0, 1e300, {}}),
                         CaseName);

using MotorMotion = SimulatorTest;

TEST_F(MotorMotion, ASpeedCommandThatFailsStopsThePair) {
  OpenSimPort();
  sim.SetChipNeverAcknowledges(true);
  EXPECT_EQ(MotorSpeed(0, 100, 0, 4), 0);
  EXPECT_EQ(KelGetError(), 41);
  EXPECT_EQ(sim.Motor(0).bytes, std::vector<int>{}) << "nothing taken, and no second command";
  const TextList lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pwb70"), 1) << "only the F was started";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pwb82"), 0);
}

TEST_F(MotorMotion, EachFunctionSendsItsCommandText) {
  OpenSimPort();
  const struct {
    const char* name;
    int32_t (*call)();
    const char* text;
  } cases[] = {
      {"steps", [] { return MotorNumberStep(3, -5); }, "N -5"},
      {"dir 1", [] { return MotorDirection(3, 1); }, "+"},
      {"dir 0", [] { return MotorDirection(3, 0); }, "-"},
      {"dir 2", [] { return MotorDirection(3, 2); }, "-"},
      {"dir -1", [] { return MotorDirection(3, -1); }, "-"},
      {"power on", [] { return MotorPowerOn(3); }, "B"},
      {"power off", [] { return MotorPowerOff(3); }, "C"},
      {"jog", [] { return MotorJog(3); }, "J"},
  };
  TextList expected;
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), 1) << c.name;
    EXPECT_EQ(KelGetError(), -1) << c.name;
    expected.push_back(c.text);
  }
  EXPECT_EQ(sim.Motor(3).commands, expected);
  EXPECT_EQ(sim.Motor(3).stepCount, -5);
  EXPECT_EQ(MotorGetPosition(3), kUnknownPosition) << "none of these moves the recorded position";
}

TEST_F(MotorMotion, GoMovesTheRecordedPositionAtOnceByTheStepCount) {
  OpenSimPort();
  ASSERT_EQ(MotorReset(0), 1);
  ASSERT_EQ(MotorNumberStep(0, 200), 1);
  ASSERT_EQ(MotorDirection(0, 1), 1);
  ASSERT_EQ(MotorPowerOn(0), 1);
  ASSERT_EQ(MotorGo(0), 1);
  EXPECT_EQ(MotorGetPosition(0), 200) << "the target, before the motor has got there";
  EXPECT_TRUE(sim.Motor(0).moving);
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorGo(0), 1);
  EXPECT_EQ(MotorGetPosition(0), 400);
  ASSERT_EQ(MotorPowerOff(0), 1);
  EXPECT_EQ(MotorGetPosition(0), 400);
  EXPECT_EQ(sim.Motor(0).chipPosition, 400);
}

TEST_F(MotorMotion, NegativeStepCountsAreRecordedAsGiven) {
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorReset(1), 1);
  ASSERT_EQ(MotorNumberStep(1, -5), 1);
  ASSERT_EQ(MotorGo(1), 1);
  EXPECT_EQ(MotorGetPosition(1), -5);
  ASSERT_EQ(MotorDirection(1, 0), 1);
  ASSERT_EQ(MotorGo(1), 1);
  EXPECT_EQ(MotorGetPosition(1), 0);
}

}  // namespace
}  // namespace kel::testing

namespace kel::testing {
namespace {

TEST_F(MotorMotion, TheSecondRatePairFollowsAPrescaleOfOne) {
  OpenSimPort();
  ASSERT_EQ(MotorSpeed(1, 10, 10, 4), 1);  // "F 4", "R 189": the chip now divides by 4
  ASSERT_EQ(MotorSpeed(1, 100, 4, 4), 1);  // R and S assume a prescale of 1
  ASSERT_EQ(MotorSpeed(1, 100, 4, 4), 1);  // already 1: nothing more
  EXPECT_EQ(sim.Motor(1).commands,
            (TextList{"F 4", "R 189", "F 1", "R 174", "S 43", "R 174", "S 43"}));
}

TEST_F(MotorMotion, ACommandTextWithALineBreakInsideIsRefusedBeforeAnythingIsSent) {
  OpenSimPort();
  for (const char* text : {"N 100\rG", "N 100\nG", "\rG"}) {
    EXPECT_EQ(MotorCommand(0, text), 0) << text;
    EXPECT_EQ(KelGetError(), 5);
  }
  EXPECT_EQ(sim.RawReceived(), "");
  EXPECT_EQ(MotorGetPosition(0), kUnknownPosition);
}

TEST_F(MotorMotion, TrailingLineBreaksAreDroppedAsKelCommandDropsThem) {
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorReset(0), 1);
  const std::string longest = "N 5" + std::string(59, ' ');  // 62 characters
  for (const std::string& text : {std::string("N 5\r\n"), longest + "\r"}) {
    EXPECT_EQ(MotorCommand(0, text.c_str()), 1) << text.size();
    EXPECT_EQ(KelGetError(), -1);
  }
  ASSERT_EQ(MotorCommand(0, "G\r"), 1);
  EXPECT_EQ(MotorGetPosition(0), 5) << "recorded as the 'G' it is";
  EXPECT_EQ(sim.Motor(0).commands.back(), "G") << "one CR, as for any command";
}

}  // namespace
}  // namespace kel::testing
