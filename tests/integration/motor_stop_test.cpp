// SPDX-License-Identifier: MIT
// MotorAbort, MotorStop, MotorTrigger, MotorPause, MotorContinue and MotorGetTrigMask against the
// simulated chip.
#include <algorithm>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using LineList = std::vector<std::string>;
using kelsim::Reply;

constexpr int32_t kUnknownPosition = 2147483647;

class MotorStopping : public SimulatorTest {
 protected:
  void ExpectStatus(int32_t code, const char* message) {
    EXPECT_EQ(KelGetError(), code);
    EXPECT_STREQ(KelGetErrorMessage(), message);
  }
};

long long GapMs(const std::vector<kelsim::LoggedLine>& log, size_t from, size_t to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(log.at(to).at - log.at(from).at)
      .count();
}

struct TriggerCase {
  int32_t enables[4];
  int portB;
  int32_t mask;
};

TEST_F(MotorStopping, TriggerWritesTheInvertedMaskAndLatchesItFor100Ms) {
  OpenSimPort();
  const TriggerCase cases[] = {
      {{1, 0, 1, 0}, 10, 5}, {{5, -1, 0, 0}, 12, 3}, {{0, 0, 0, 0}, 15, 0}};
  for (const TriggerCase& c : cases) {
    ASSERT_EQ(KelCommand("pwc29"), 1);  // motor 1 selected: the latch pulse keeps it
    sim.ClearLog();
    EXPECT_EQ(MotorTrigger(c.enables[0], c.enables[1], c.enables[2], c.enables[3]), 1) << c.portB;
    EXPECT_EQ(KelGetError(), -1);
    EXPECT_EQ(Lines(), (LineList{"pwb" + std::to_string(c.portB), "prc", "pwc157", "pwc29"}));
    EXPECT_GE(GapMs(sim.Log(), 2, 3), 100);
    EXPECT_EQ(sim.TriggerMask(), c.portB);
    EXPECT_EQ(MotorGetTrigMask(), c.mask);
  }
}

TEST_F(MotorStopping, PauseAndContinueSendTheWholeMaskAgain) {
  OpenSimPort();
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  sim.ClearLog();
  EXPECT_EQ(MotorPause(2), 1);
  EXPECT_EQ(Lines().front(), "pwb4");
  EXPECT_EQ(MotorGetTrigMask(), 11);
  sim.ClearLog();
  EXPECT_EQ(MotorContinue(2), 1);
  EXPECT_EQ(Lines().front(), "pwb0");
  EXPECT_EQ(MotorGetTrigMask(), 15);
  EXPECT_EQ(sim.TriggerMask(), 0);

  // A failed latch still changes the motor's enable, but nothing else.
  sim.ScriptMatching("prc", {Reply::Error('5')});
  EXPECT_EQ(MotorPause(0), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(MotorGetTrigMask(), 14);
  EXPECT_EQ(sim.TriggerMask(), 0);
  sim.ScriptMatching("pwc28", {Reply::Error('7')});  // the latch goes low again: fails at the end
  EXPECT_EQ(MotorTrigger(0, 0, 0, 0), 0);
  EXPECT_EQ(MotorGetTrigMask(), 14);
}

TEST_F(MotorStopping, AbortAfterInitRefusesAMotorWhoseTriggerIsDisabled) {
  OpenSimPort();
  ASSERT_EQ(MotorInit(), 1);
  sim.ClearLog();
  EXPECT_EQ(MotorAbort(3), 0);
  ExpectStatus(43, "MotorAbort Fail");
  EXPECT_EQ(Lines(), (LineList{"prc", "pwc31"})) << "the abort line is never driven";
  EXPECT_EQ(MotorStop(3), 0);
  ExpectStatus(43, "MotorAbort Fail");
  EXPECT_EQ(MotorGetPosition(3), 0);
}

TEST_F(MotorStopping, AbortOfAJogWithTheTriggerDisabledSendsTheQAndStillFails) {
  OpenSimPort();
  ASSERT_EQ(MotorInit(), 1);
  ASSERT_EQ(MotorJog(1), 1);
  sim.ClearLog();
  EXPECT_EQ(MotorAbort(1), 0);
  ExpectStatus(43, "Motor Abortion Fail");
  EXPECT_EQ(sim.Motor(1).commands, (std::vector<std::string>{"J", "Q"}));
  EXPECT_EQ(MotorGetPosition(1), 0);
  // Still counted as jogging: the next abort sends another 'Q'.
  EXPECT_EQ(MotorStop(1), 0);
  ExpectStatus(43, "Motor Abortion Fail");
  EXPECT_EQ(sim.Motor(1).commands, (std::vector<std::string>{"J", "Q", "Q"}));
}

TEST_F(MotorStopping, AbortOfAJogWhoseQFailsIsAnAbortionFailure) {
  OpenSimPort();
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  ASSERT_EQ(MotorJog(0), 1);
  sim.SetChipNeverAcknowledges(true);
  EXPECT_EQ(MotorAbort(0), 0);
  ExpectStatus(43, "Motor Abortion Fail");  // replaces the 41 of the handshake
}

TEST_F(MotorStopping, AbortGivesUpWhenTheChipIsNotReadyWithin5Seconds) {
  OpenSimPort();
  ASSERT_EQ(MotorReset(2), 1);
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  sim.SetChipNeverReady(true);
  sim.ClearLog();
  const long long ms = MillisecondsOf([] { EXPECT_EQ(MotorAbort(2), 0); });
  ExpectStatus(43, "MotorAbort fail!");
  EXPECT_GE(ms, 5000);
  EXPECT_LT(ms, 15000);
  const auto log = sim.Log();
  const LineList lines = Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(LineList(lines.begin(), lines.begin() + 4), (LineList{"prc", "pwc30", "pwc14", "prb"}));
  EXPECT_EQ(lines.back(), "pwc30");
  EXPECT_TRUE(std::all_of(lines.begin() + 3, lines.end() - 1,
                          [](const std::string& l) { return l == "prb"; }));
  EXPECT_GE(GapMs(log, 2, log.size() - 1), 5000) << "abort line held low";
  EXPECT_EQ(MotorGetPosition(2), 0) << "unchanged";
}

TEST_F(MotorStopping, ASuccessfulAbortOrStopLeavesThePositionUnknown) {
  OpenSimPort();
  ASSERT_EQ(MotorInit(), 1);
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  ASSERT_EQ(MotorNumberStep(0, 1000), 1);
  ASSERT_EQ(MotorGo(0), 1);
  sim.ClearLog();
  EXPECT_EQ(MotorAbort(0), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(MotorGetPosition(0), kUnknownPosition);
  EXPECT_FALSE(sim.Motor(0).moving);
  const LineList lines = Lines();
  EXPECT_EQ(LineList(lines.begin(), lines.begin() + 3), (LineList{"prc", "pwc28", "pwc12"}));
  EXPECT_EQ(lines.back(), "pwc28");

  ASSERT_EQ(MotorJog(3), 1);
  sim.ClearLog();
  EXPECT_EQ(MotorStop(3), 1);
  EXPECT_EQ(MotorGetPosition(3), kUnknownPosition);
  EXPECT_EQ(sim.Motor(3).commands, (std::vector<std::string>{"J", "Q"}));
  const LineList stopLines = Lines();
  EXPECT_EQ(std::count(stopLines.begin(), stopLines.end(), "pwc15"), 0)
      << "a jog is stopped without the abort line";
  // The jog is over: the next stop pulses the abort line.
  sim.ClearLog();
  EXPECT_EQ(MotorStop(3), 1);
  EXPECT_EQ(Lines().at(2), "pwc15");
}

}  // namespace
}  // namespace kel::testing
