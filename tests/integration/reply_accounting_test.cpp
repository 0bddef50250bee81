// SPDX-License-Identifier: MIT
// No command takes a reply that is not its own: late, trickled, lost and stale answers against the
// real transaction over the pty.
#include <map>
#include <thread>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;
using std::chrono::milliseconds;

class ReplyAccounting : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    OpenSimPort();
    sim.SetPortInputs('A', 37);
    // Each port reads as its own value, so a reply taken by the wrong command shows.
    ASSERT_EQ(KelCommand("PCA0"), 1);
    ASSERT_EQ(KelCommand("pwc28"), 1);
    for (char port : {'A', 'B', 'C'}) expected_[port] = sim.ReadPort(port);
    ASSERT_NE(expected_['A'], expected_['B']);
    ASSERT_NE(expected_['B'], expected_['C']);
    ASSERT_NE(expected_['A'], expected_['C']);
    sim.ClearLog();
  }

  // Reads the three ports in turn, `rounds` times. Every read that succeeds must carry its own
  // port's value; returns how many succeeded.
  int ReadPortsInTurn(int rounds) {
    int succeeded = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const char* command : {"PRA", "PRB", "PRC"}) {
        const int32_t before = KelGetValue();
        if (KelCommand(command) == 1) {
          ++succeeded;
          EXPECT_EQ(KelGetValue(), expected_[command[2]]) << command << " in round " << round;
        } else {
          EXPECT_EQ(KelGetValue(), before) << "a failed " << command << " changed the last value";
        }
      }
    }
    return succeeded;
  }

  std::map<char, int> expected_;
};

TEST_F(ReplyAccounting, AControllerThatAnswersOnTimeSeesExactlyTheLinesAndNoAddedWait) {
  const long long ms = MillisecondsOf([&] { EXPECT_EQ(ReadPortsInTurn(5), 15); });
  EXPECT_EQ(KelCommand("PWA5"), 1);
  EXPECT_EQ(KelCommand(""), 1);
  LineList lines;
  for (int i = 0; i < 5; ++i) lines.insert(lines.end(), {"PRA", "PRB", "PRC"});
  lines.insert(lines.end(), {"PWA5", ""});
  EXPECT_EQ(Lines(), lines);
  EXPECT_LT(ms, 3000);  // generous: fifteen on-time answers; a drain wait each would take 8 s
}

TEST_F(ReplyAccounting, AControllerThatAnswersLateIsReadCorrectlyEveryTimeAndReadOnce) {
  // Past the first wait (350 ms), so that every command gets its CR, and well within the first
  // retry wait after it: a late answer is not a lost line, so no command goes out twice.
  sim.SetReplyDelay(milliseconds(420));
  const long long ms = MillisecondsOf([&] { EXPECT_EQ(ReadPortsInTurn(2), 6); });
  LineList lines;
  for (int i = 0; i < 2; ++i) {
    for (const char* c : {"PRA", "PRB", "PRC"}) lines.insert(lines.end(), {c, ""});
  }
  EXPECT_EQ(Lines(), lines);
  EXPECT_GE(ms, 6 * 420);
  EXPECT_LT(ms, 6 * 1500);  // generous: each read returns with its own answer, not after its waits
  // The last CR's answer is still held back; under Wine the next test shares the simulator.
  sim.SetReplyDelay(milliseconds(0));
  std::this_thread::sleep_for(milliseconds(600));
}

TEST_F(ReplyAccounting, AReplyTrickledAByteAtATimeIsTheCommandsOwn) {
  sim.SetChunking(1, milliseconds(50));
  EXPECT_EQ(ReadPortsInTurn(1), 3);
  sim.SetChunking(0, milliseconds(0));
  EXPECT_EQ(ReadPortsInTurn(1), 3);
}

TEST_F(ReplyAccounting, ALostFirstLineIsAnsweredByTheRetryAndLaterReadsStayInStep) {
  sim.SilenceNextLines(1);  // the first PRB goes unanswered; its CR and retry are answered
  EXPECT_EQ(ReadPortsInTurn(2), 6);
}

TEST_F(ReplyAccounting, AnAnswerThatCannotBeToldApartIsATimeOutNotAStaleValue) {
  // The command's first line and its retry go unanswered; only the CR's bare prompt comes back. It
  // may be the CR's or the command's: no success may be made of it.
  sim.ScriptNext(Reply::Silence());
  sim.ScriptNext(Reply::Prompt());
  sim.ScriptNext(Reply::Silence());
  ASSERT_EQ(KelCommand("PRA"), 0);
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_EQ(ReadPortsInTurn(2), 6);
}

TEST_F(ReplyAccounting, AnswersArrivingAfterTheCommandGaveUpAreDiscardedBeforeTheNextLine) {
  // Later than the whole first transaction (about 950 ms): all three of its answers arrive while
  // the next command waits to send.
  sim.SetReplyDelay(milliseconds(1200));
  EXPECT_EQ(KelCommand("PRB"), 0);
  EXPECT_EQ(KelGetError(), 26);
  sim.SetReplyDelay(milliseconds(0));
  EXPECT_EQ(ReadPortsInTurn(2), 6);
}

TEST_F(ReplyAccounting, ALineBreakInsideTheTextIsRefusedAndTrailingOnesAreDropped) {
  struct Case {
    std::string text;
    int32_t result;
    int32_t status;
    LineList sent;
  };
  const Case cases[] = {
      {"PWA1\rPWA2", 0, 5, {}},
      {"PRA\rhelp", 0, 5, {}},
      {"PRA\nPRB", 0, 5, {}},
      {"PRA\r", 1, -1, {"PRA"}},
      {"PRA\r\n", 1, -1, {"PRA"}},
      {"\rPRA", 1, -1, {""}},  // a text that starts with CR is one empty line, as before
      {"\n", 1, -1, {""}},
  };
  for (const Case& c : cases) {
    sim.ClearLog();
    EXPECT_EQ(KelCommand(c.text.c_str()), c.result) << NameOf(0, c.text);
    EXPECT_EQ(KelGetError(), c.status) << NameOf(0, c.text);
    sim.WaitForLines(c.sent.size(), milliseconds(200));
    EXPECT_EQ(Lines(), c.sent) << NameOf(0, c.text);
  }
  // The extra empty line a trailing CR used to send would have answered the next command.
  EXPECT_EQ(ReadPortsInTurn(1), 3);
}

TEST_F(ReplyAccounting, BytesAfterAPromptAreNoPartOfTheNextAnswer) {
  // Noise, a banner or chatter after a write's prompt, while no line is owed an answer: discarded
  // before the next command's line goes out, never the head of its answer.
  const std::string strays[] = {" ",
                                "Z",
                                "\xFF",
                                "KEL900-X ready\r\n",
                                std::string(520, 'H'),
                                std::string(2000, 'L'),
                                std::string(600, '\a'),
                                [] {
                                  std::string breaks;
                                  for (int i = 0; i < 600; ++i) breaks += "\r\n";
                                  return breaks;
                                }()};
  for (const std::string& stray : strays) {
    sim.ScriptNext(Reply::Bytes("\r\n>" + stray));
    EXPECT_EQ(KelCommand("PWA7"), 1) << stray.size();
    EXPECT_EQ(KelCommand("PRA"), 1) << stray.size();
    EXPECT_EQ(KelGetValue(), expected_['A']) << "after " << stray.size() << " stray bytes";
  }
  EXPECT_EQ(ReadPortsInTurn(1), 3);
}

TEST_F(ReplyAccounting, AnAnswerTooLongForTheSinkFailsItsCommandAloneAndIsCounted) {
  const std::string cases[] = {
      "\r\n" + std::string(505, 'x') + " 123456>",  // the number would lose its head
      "\r\n" + std::string(508, 'x') + "xx7>",      // the prompt alone would have been kept
      "\r\n?" + std::string(600, '5') + ">",        // an error reply cut short
  };
  for (const std::string& answer : cases) {
    ASSERT_EQ(KelCommand("PRB"), 1);
    const int32_t before = KelGetValue();
    sim.ClearLog();
    sim.ScriptNext(Reply::Bytes(answer));
    EXPECT_EQ(KelCommand("PRA"), 0) << answer.size();
    EXPECT_EQ(KelGetError(), 52);
    EXPECT_STREQ(KelGetErrorMessage(),
                 "Reply too long: the controller's answer did not fit the reply buffer");
    EXPECT_EQ(KelGetValue(), before) << "the value stays";
    EXPECT_EQ(KelCommand("PRC"), 1) << "the overlong answer was the PRA's: nothing is owed";
    EXPECT_EQ(KelGetValue(), expected_['C']);
    EXPECT_EQ(Lines(), (LineList{"PRA", "PRC"})) << "nothing sent again";
  }
}

TEST_F(ReplyAccounting, ALostLineOfAWriteCostsTheNextCallAtMostOneFirstWait) {
  sim.SilenceNextLines(1);  // the write's first line; its CR and copy are answered
  EXPECT_EQ(IOPortWrite(5), 1);
  // The copy's line stays owed one first wait (350 ms), in case the two answers were the command's
  // and the CR's; not the whole 1.9 s bound.
  const long long ms = MillisecondsOf([&] { EXPECT_EQ(KelCommand("PRB"), 1); });
  EXPECT_EQ(KelGetValue(), expected_['B']);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(Lines(), (LineList{"PWA5", "", "PWA5", "PRB"}));
  EXPECT_EQ(ReadPortsInTurn(1), 3);
}

TEST_F(ReplyAccounting, AWriteAnsweredLateIsCarriedOutAndReportedDone) {
  // Answered during the first retry wait, its one bare answer may be the CR's: the write goes out
  // again rather than be reported done unheard. Answered later, the wait goes on while answers
  // keep coming: every late write returns 1.
  for (const int lateMs : {420, 700, 900}) {
    sim.SetReplyDelay(milliseconds(lateMs));
    sim.ClearLog();
    const long long ms = MillisecondsOf([&] { EXPECT_EQ(IOPortWrite(5), 1) << lateMs; });
    EXPECT_GE(ms, lateMs);
    EXPECT_LT(ms, 2000) << lateMs;  // 900 ms late: the CR's answer, 1250 ms after the write
    EXPECT_EQ(Lines(), (LineList{"PWA5", "", "PWA5"})) << lateMs;
    sim.SetReplyDelay(milliseconds(0));
    std::this_thread::sleep_for(milliseconds(lateMs + 300));  // the copy's answer
    EXPECT_EQ(ReadPortsInTurn(1), 3) << lateMs;
  }
}

}  // namespace
}  // namespace kel::testing
