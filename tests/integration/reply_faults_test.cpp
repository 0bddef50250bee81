// SPDX-License-Identifier: MIT
// Controllers that answer late, trickle, lose a line or answer a read with a bare prompt: each
// command gets its own answer or fails, a read that consumes data runs once, and a write the
// controller carried out is reported done.
#include <thread>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;
using std::chrono::milliseconds;

class ReplyFaults : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    OpenSimPort();
    sim.SetPortInputs('A', 17);
    sim.SetPortInputs('D', 5);
    ASSERT_EQ(KelCommand("PCA0"), 1);  // port A all inputs
    sim.ClearLog();
  }
  // Replies the simulator still holds back go out before the test ends: under Wine one simulator
  // serves the tests one after another, and a late reply must not reach the next test's port.
  void LetLateRepliesGoOut(std::chrono::milliseconds latest) {
    sim.SetReplyDelay(milliseconds(0));
    sim.SetChunking(0, milliseconds(0));
    std::this_thread::sleep_for(latest + milliseconds(200));
  }
};

TEST_F(ReplyFaults, ATrickledLateAnswerIsNeverTheNextCommands) {
  sim.SetReplyDelay(milliseconds(400));
  sim.SetChunking(1, milliseconds(60));
  for (int round = 0; round < 2; ++round) {
    for (const auto& [command, value] : {std::pair{"PRA", 17}, std::pair{"PRD", 5}}) {
      const int32_t before = KelGetValue();
      if (KelCommand(command) == 1) {
        EXPECT_EQ(KelGetValue(), value) << command << " in round " << round;
      } else {
        EXPECT_EQ(KelGetValue(), before);
      }
    }
  }
  LetLateRepliesGoOut(milliseconds(1200));
}

TEST_F(ReplyFaults, AnswersLaterThanAWholeCommandAreNeverTakenByTheNextOnes) {
  sim.SetReplyDelay(milliseconds(1600));
  for (const char* command : {"PRA", "PRD", "PRA", "PRD"}) {
    const int32_t before = KelGetValue();
    if (KelCommand(command) == 1) {
      EXPECT_EQ(KelGetValue(), command[2] == 'A' ? 17 : 5) << command;
    } else {
      EXPECT_EQ(KelGetValue(), before) << command;
    }
  }
  LetLateRepliesGoOut(milliseconds(1600));
}

TEST_F(ReplyFaults, AReadAnsweredWithABarePromptFailsInsteadOfReturningTheLastValue) {
  ASSERT_EQ(IOPortRead(), 17);
  sim.ScriptNext(Reply::Prompt());
  EXPECT_EQ(IOPortRead(), -1);
  EXPECT_EQ(KelGetError(), 50);
  sim.ScriptNext(Reply::Prompt());
  EXPECT_EQ(KelCommand("PRA"), 1) << "a bare prompt is a normal reply to the command itself";
  EXPECT_EQ(KelGetValue(), 17);
  EXPECT_EQ(KelGetError(), -1);
}

TEST_F(ReplyFaults, ALateControllerIsAnsweredAtItsAnswerAndItsConverterReadOnce) {
  sim.SetAdcChannel(3, 291);
  sim.SetReplyDelay(milliseconds(400));
  EXPECT_EQ(KelAnalog12(3), 1);
  EXPECT_EQ(KelGetAnalogValue(), 291);
  sim.ClearLog();
  const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 1); });
  EXPECT_EQ(KelGetValue(), 17);
  EXPECT_EQ(Lines(), (LineList{"PRA", ""}));  // no second PRA: the answer was late, not lost
  EXPECT_GE(ms, 400);
  EXPECT_LT(ms, 700);  // its answer, not the retry waits (950 ms)
  LetLateRepliesGoOut(milliseconds(400));
}

TEST_F(ReplyFaults, AWriteWhoseFirstLineWasLostIsReportedDone) {
  sim.SilenceNextLines(1);
  EXPECT_EQ(KelCommand("PWA5"), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(sim.PortLatch('A'), 5);
  sim.SilenceNextLines(1);
  EXPECT_EQ(IOPortWrite(9), 1);
  sim.SilenceNextLines(1);
  EXPECT_EQ(MotorInit(), 1);
  EXPECT_EQ(IOPortRead(), 17) << "later commands stay in step";
}

TEST_F(ReplyFaults, ARateChangeAnsweredLateMovesBothSides) {
  sim.SetReplyDelay(milliseconds(400));
  EXPECT_EQ(KelChangeBaudRate(19200), 1);
  EXPECT_EQ(sim.BaudRate(), 19200);
  EXPECT_EQ(KelGetBaudRate(), 19200);
  sim.SetReplyDelay(milliseconds(0));
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 17);
}

TEST_F(ReplyFaults, ASilentControllersCommandsEachWaitOutWhatTheOneBeforeIsOwed) {
  // Whether a silent command's lines will still be answered cannot be told: each later command
  // waits until they are written off (1.9 s after the copy) before it sends, so a controller that
  // comes back never has a command's answer taken for them.
  sim.SetSilent(true);
  for (int i = 0; i < 3; ++i) {
    const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
    EXPECT_EQ(KelGetError(), 26);
    EXPECT_GE(ms, i == 0 ? 950 : 2400) << "command " << i;
    EXPECT_LT(ms, i == 0 ? 1450 : 3500) << "command " << i;
  }
  EXPECT_EQ(Lines(), (LineList{"PRA", "", "PRA", "PRA", "", "PRA", "PRA", "", "PRA"}));
}

TEST_F(ReplyFaults, AControllerBackAfterASilenceAnswersTheNextCommandSentOnce) {
  sim.SetSilent(true);
  EXPECT_EQ(IOPortWrite(1), -1);
  sim.SetSilent(false);  // switched on again, reset: it owes nothing
  sim.ClearLog();
  const long long ms = MillisecondsOf([] { EXPECT_EQ(IOPortWrite(2), 1); });
  EXPECT_EQ(Lines(), (LineList{"PWA2"}));
  EXPECT_GE(ms, 1000);  // the silent write's lines were written off first
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(IOPortRead(), 17);  // and the next read is answered at once
}

TEST_F(ReplyFaults, AReopenedPortOwesNothingAndItsFirstCommandIsSentAtOnce) {
  sim.SetSilent(true);
  EXPECT_EQ(KelCommand("PRA"), 0);
  sim.SetSilent(false);
  ASSERT_EQ(PortClose(), 1);
  ASSERT_EQ(PortOpen(kSimPort), 1);
  sim.ClearLog();
  const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRD"), 1); });
  EXPECT_EQ(KelGetValue(), 5);
  EXPECT_LT(ms, 300);  // answered at once: nothing owed from before the open
  EXPECT_EQ(Lines(), (LineList{"PRD"}));
}

}  // namespace
}  // namespace kel::testing
