// SPDX-License-Identifier: MIT
// MotorInit, MotorReset, MotorGetHomeFlag and MotorGetReadyFlag against the simulated chip.
#include <algorithm>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using LineList = std::vector<std::string>;
using kelsim::Reply;

constexpr int32_t kUnknownPosition = 2147483647;
const LineList kInitLines = {"pwc15", "pwb15", "pcb127", "pwc156", "pcc223", "pwc8", "pwc9",
                             "pwc10", "pwc11", "pwc24",  "pwc25",  "pwc26",  "pwc27"};

using MotorSetup = SimulatorTest;

// Milliseconds between the logged lines `from` and `to` (indexes into the log).
long long GapMs(const std::vector<kelsim::LoggedLine>& log, size_t from, size_t to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(log.at(to).at - log.at(from).at)
      .count();
}

TEST_F(MotorSetup, InitSendsItsThirteenCommandsAndResetsTheTableButNotTheStepCounts) {
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorCommand(1, "N 7"), 1);
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  sim.ClearLog();

  EXPECT_EQ(MotorInit(), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(Lines(), kInitLines);
  EXPECT_GE(GapMs(sim.Log(), 8, 9), 100)
      << "reset and abort lines held low between pwc11 and pwc24";
  EXPECT_EQ(sim.PortLatch('C'), 27);
  EXPECT_EQ(sim.PortDirection('B'), 127);
  EXPECT_EQ(sim.PortDirection('C'), 223);
  EXPECT_EQ(sim.TriggerMask(), 15);
  EXPECT_EQ(MotorGetTrigMask(), 0);
  for (int32_t m = 0; m < 4; ++m) EXPECT_EQ(MotorGetPosition(m), 0) << m;

  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);  // so that the chip moves
  ASSERT_EQ(MotorGo(1), 1);
  EXPECT_EQ(MotorGetPosition(1), 7) << "the step count from before MotorInit";
}

TEST_F(MotorSetup, InitStopsAtTheFirstFailure) {
  OpenSimPort();
  sim.ScriptMatching("pwc15", {Reply::Error('5')});
  EXPECT_EQ(MotorInit(), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(Lines(), LineList{"pwc15"});
  EXPECT_EQ(MotorGetPosition(0), kUnknownPosition) << "the table is left alone";

  sim.ClearLog();
  sim.ScriptMatching("pcc223", {Reply::Error('3')});
  EXPECT_EQ(MotorInit(), 0);
  EXPECT_EQ(KelGetError(), 3);
  EXPECT_EQ(Lines(), LineList(kInitLines.begin(), kInitLines.begin() + 5));
  EXPECT_EQ(MotorGetPosition(0), 0) << "the table was reset after pwc15";
}

TEST_F(MotorSetup, ResetHoldsTheResetLineLowForAtLeast100Ms) {
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorCommand(1, "N 9"), 1);
  ASSERT_EQ(MotorDirection(1, 0), 1);
  ASSERT_EQ(MotorJog(1), 1);
  ASSERT_EQ(MotorTrigger(0, 1, 0, 0), 1);
  sim.ClearLog();

  EXPECT_EQ(MotorReset(1), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(Lines(), (LineList{"prc", "pwc29", "pwc25", "pwc29"}));
  EXPECT_GE(GapMs(sim.Log(), 2, 3), 100);
  EXPECT_FALSE(sim.Motor(1).jogging);
  EXPECT_EQ(MotorGetPosition(1), 0);
  EXPECT_EQ(MotorGetTrigMask(), 2) << "trigger enables are kept";

  // No longer jogging: an abort pulses the abort line instead of sending 'Q'.
  sim.ClearLog();
  ASSERT_EQ(MotorAbort(1), 1);
  EXPECT_EQ(Lines().at(2), "pwc13");
  // Direction back to positive, step count kept.
  ASSERT_EQ(MotorReset(1), 1);
  ASSERT_EQ(MotorGo(1), 1);
  EXPECT_EQ(MotorGetPosition(1), 9);
}

TEST_F(MotorSetup, ResetStopsAtAFailedTransactionWithTheTableUnchanged) {
  OpenSimPort();
  sim.ScriptMatching("pwc25", {Reply::Error('7')});
  EXPECT_EQ(MotorReset(1), 0);
  EXPECT_EQ(KelGetError(), 7);
  EXPECT_EQ(Lines(), (LineList{"prc", "pwc29", "pwc25"}));
  EXPECT_EQ(MotorGetPosition(1), kUnknownPosition);
}

TEST_F(MotorSetup, HomeFlagAtHomeZeroesThePositionAndPulsesTheAbortLine) {
  OpenSimPort();
  EXPECT_EQ(MotorGetHomeFlag(2), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(MotorGetPosition(2), 0);
  const LineList lines = Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(LineList(lines.begin(), lines.begin() + 3), (LineList{"pwc30", "prc", "pwc14"}));
  EXPECT_EQ(lines[3], "prb");
  EXPECT_EQ(lines.back(), "pwc30");

  // A chip that stays busy is polled for about 100 ms, and that is not reported.
  sim.SetChipNeverReady(true);
  sim.ClearLog();
  const long long ms = MillisecondsOf([] { EXPECT_EQ(MotorGetHomeFlag(2), 1); });
  EXPECT_GE(ms, 100);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(Lines().back(), "pwc30");
  EXPECT_EQ(sim.PortLatch('C'), 30);
}

TEST_F(MotorSetup, HomeFlagAwayFromHomeSendsNothingMore) {
  OpenSimPort();
  sim.SetMotorChipPosition(2, 5);  // port C reads 62: bit 5 high
  EXPECT_EQ(MotorGetHomeFlag(2), 0);
  EXPECT_EQ(Lines(), (LineList{"pwc30", "prc"}));
  EXPECT_EQ(MotorGetPosition(2), kUnknownPosition);

  sim.ClearLog();
  sim.ScriptMatching("prc", {Reply::Value('C', 256)});  // not a port value: not at home
  EXPECT_EQ(MotorGetHomeFlag(2), 0);
  EXPECT_EQ(Lines(), (LineList{"pwc30", "prc"}));
}

TEST_F(MotorSetup, HomeFlagStopsAJogAndClearsItOnlyWhenTheQWasHandedOver) {
  OpenSimPort();
  ASSERT_EQ(MotorJog(2), 1);
  // The jog has carried the motor away from home; port C is scripted to read 30 (at home) anyway.
  sim.ScriptMatching("prc", {Reply::Value('C', 30), Reply::Value('C', 30), Reply::Value('C', 30)});
  sim.ClearLog();
  // The 'Q' is not taken: the jog still counts as running, the result is still 1.
  sim.SetChipNeverAcknowledges(true);
  EXPECT_EQ(MotorGetHomeFlag(2), 1);
  EXPECT_EQ(MotorGetPosition(2), 0);
  LineList lines = Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(LineList(lines.begin(), lines.begin() + 5),
            (LineList{"pwc30", "prc", "pwc30", "prb", "pwb81"}));
  EXPECT_EQ(lines.back(), "pwc30");

  sim.SetChipNeverAcknowledges(false);
  sim.ClearLog();
  EXPECT_EQ(MotorGetHomeFlag(2), 1);
  lines = Lines();
  EXPECT_EQ(lines.at(4), "pwb81") << "still jogging: the 'Q' is sent again";
  EXPECT_EQ(sim.Motor(2).commands, (std::vector<std::string>{"J", "Q"}));
  EXPECT_FALSE(sim.Motor(2).jogging);
  const auto abortLine = std::find(lines.begin(), lines.end(), "pwc14");
  ASSERT_NE(abortLine, lines.end()) << "the abort pulse follows the 'Q'";
  EXPECT_EQ(*(abortLine - 1), "pwc30");

  sim.ClearLog();
  EXPECT_EQ(MotorGetHomeFlag(2), 1);
  EXPECT_EQ(Lines().at(2), "pwc14") << "the jog is over: no 'Q'";
}

TEST_F(MotorSetup, ReadyFlagIsBit7OfPortB) {
  OpenSimPort();
  EXPECT_EQ(MotorGetReadyFlag(3), 1);
  EXPECT_EQ(Lines(), (LineList{"pwc31", "prb"}));
  sim.ScriptMatching("prb", {Reply::Value('B', 128), Reply::Value('B', 127)});
  EXPECT_EQ(MotorGetReadyFlag(3), 1);
  EXPECT_EQ(MotorGetReadyFlag(3), 0);
  EXPECT_EQ(KelGetError(), -1);
  sim.ScriptMatching("pwc31", {Reply::Error('4')});
  EXPECT_EQ(MotorGetReadyFlag(3), -1);
  EXPECT_EQ(KelGetError(), 4);
}

TEST_F(MotorSetup, AFailedReadIsNeverTakenForAFlag) {
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorJog(1), 1);
  // The last value left by a motor byte (13, the closing CR) would read as "at home" and "not
  // ready"; a ready port B (128) as "ready".
  struct Case {
    const char* read;
    int32_t staleValue;
    int32_t(KEL_API* query)(int32_t);
  };
  const Case cases[] = {{"prc", 13, MotorGetHomeFlag}, {"prb", 128, MotorGetReadyFlag}};
  for (const Case& c : cases) {
    sim.ScriptNext(Reply::Value('B', c.staleValue));
    ASSERT_EQ(KelCommand("prb"), 1);
    for (char error : {'1', '7'}) {
      sim.ClearLog();
      sim.ScriptMatching(c.read, {Reply::Error(error)});
      EXPECT_EQ(c.query(1), -1) << c.read;
      EXPECT_EQ(KelGetError(), error - '0') << "the status of the failed " << c.read;
      EXPECT_EQ(Lines(), (LineList{"pwc29", c.read})) << "nothing more is sent";
    }
  }
  EXPECT_EQ(MotorGetPosition(1), kUnknownPosition) << "the table is unchanged";
  EXPECT_TRUE(sim.Motor(1).jogging) << "no 'Q' reached the jogging motor";
}

}  // namespace
}  // namespace kel::testing
