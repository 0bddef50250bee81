// SPDX-License-Identifier: MIT
// MotorCommand and MotorGetPosition against the simulated motor control chip: the byte handshake on
// ports B and C, its failures, and the position bookkeeping.
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using LineList = std::vector<std::string>;
using std::chrono::milliseconds;

constexpr int32_t kUnknownPosition = 2147483647;
constexpr char kNotReady[] = "Motor Control Chip is NOT Ready";

// The lines of one byte handed to motor m by a chip that is ready at once and takes it at once.
void AppendHandOver(LineList& lines, int m, int portBValue) {
  const std::string rest = "pwc" + std::to_string(28 + m);
  lines.insert(lines.end(), {"pwb" + std::to_string(portBValue), "prb", rest,
                             "pwc" + std::to_string(20 + m), "prb", rest});
}

// The select write and the first ready read that start every MotorCommand.
LineList CommandStart(int m) { return {"pwc" + std::to_string(28 + m), "prb"}; }

class MotorLink : public SimulatorTest {
 protected:
  void ExpectStatus(int32_t code, const char* message) {
    EXPECT_EQ(KelGetError(), code);
    EXPECT_STREQ(KelGetErrorMessage(), message);
  }
};

TEST_F(MotorLink, HandsATextOverByteByByteAndEndsItWithACarriageReturn) {
  OpenSimPort();
  EXPECT_EQ(MotorCommand(2, "N 100"), 1);
  ExpectStatus(-1, "");
  LineList expected = CommandStart(2);
  for (int byte : {78, 32, 49, 48, 48, 13}) AppendHandOver(expected, 2, byte);
  EXPECT_EQ(Lines(), expected);
  const kelsim::MotorState chip = sim.Motor(2);
  EXPECT_EQ(chip.bytes, (std::vector<int>{78, 32, 49, 48, 48, 13}));
  EXPECT_EQ(chip.commands, (std::vector<std::string>{"N 100"}));
  EXPECT_EQ(MotorGetPosition(2), kUnknownPosition) << "an 'N' moves nothing";
}

TEST_F(MotorLink, QGoesAloneAndTheEmptyTextIsALoneCarriageReturn) {
  OpenSimPort();
  EXPECT_EQ(MotorCommand(1, "Q and more"), 1);
  LineList expected = CommandStart(1);
  AppendHandOver(expected, 1, 81);
  EXPECT_EQ(Lines(), expected);

  sim.ClearLog();
  EXPECT_EQ(MotorCommand(1, ""), 1);
  expected = CommandStart(1);
  AppendHandOver(expected, 1, 13);
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(sim.Motor(1).bytes, (std::vector<int>{81, 13}));
  EXPECT_EQ(MotorGetPosition(1), kUnknownPosition);
}

TEST_F(MotorLink, CharactersAbove127GoToPortBAsNegativeValues) {
  OpenSimPort();
  EXPECT_EQ(MotorCommand(0, "\xE9"), 1);  // code 233
  LineList expected = CommandStart(0);
  AppendHandOver(expected, 0, -23);
  AppendHandOver(expected, 0, 13);
  EXPECT_EQ(Lines(), expected);
}

TEST_F(MotorLink, AChipThatNeverBecomesReadyGetsNothingOnPortB) {
  OpenSimPort();
  sim.SetChipNeverReady(true);
  const long long ms = MillisecondsOf([] { EXPECT_EQ(MotorCommand(3, "G"), 0); });
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 3000);
  ExpectStatus(40, kNotReady);
  const LineList lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "pwc31");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "prb") << i;
}

TEST_F(MotorLink, AChipThatNeverTakesTheByteLeavesTheStrobeLow) {
  OpenSimPort();
  sim.SetChipNeverAcknowledges(true);
  EXPECT_EQ(MotorCommand(2, "GO"), 0);
  ExpectStatus(41, "Can not Write to Motor Control Chip");
  EXPECT_EQ(sim.PortLatch('C'), 22);
  const LineList lines = Lines();
  const LineList head = {"pwc30", "prb", "pwb71", "prb", "pwc30", "pwc22", "prb"};
  ASSERT_GE(lines.size(), head.size());
  EXPECT_EQ(LineList(lines.begin(), lines.begin() + head.size()), head);
  for (size_t i = head.size(); i < lines.size(); ++i)
    EXPECT_EQ(lines[i], "prb") << "nothing after the first byte";
}

TEST_F(MotorLink, ASlowAcknowledgementIsWaitedForUpToTheReadyLimit) {
  OpenSimPort();
  sim.SetChipSlowAcknowledge(milliseconds(50));
  EXPECT_EQ(MotorCommand(0, "N 5"), 1);
  ExpectStatus(-1, "");

  // Ready again only after a second, far beyond the 300 ms limit even on a loaded machine: the
  // second byte is on port B but never strobed.
  sim.SetChipSlowAcknowledge(milliseconds(1000));
  EXPECT_EQ(MotorCommand(1, "N 5"), 0);
  ExpectStatus(0, kNotReady);
  EXPECT_EQ(sim.Motor(1).bytes, std::vector<int>{78});
  EXPECT_EQ(sim.PortLatch('B'), 32);
  EXPECT_EQ(sim.PortLatch('C'), 29);
}

TEST_F(MotorLink, TheControllersOwnFailureEndsTheCommand) {
  EXPECT_EQ(MotorCommand(0, "G"), 0);
  ExpectStatus(25, "Commands cannot be sent before a COM port is open");
  OpenSimPort();
  sim.ScriptMatching("pwb32", {kelsim::Reply::Error('5')});
  EXPECT_EQ(MotorCommand(0, "N 100"), 0);
  ExpectStatus(5, "KEL900-X reports error: Value out of range or syntax error");
  EXPECT_EQ(sim.Motor(0).bytes, std::vector<int>{78});
  EXPECT_EQ(Lines().back(), "pwb32");
}

TEST_F(MotorLink, GoMovesTheRecordedPositionByTheStepCountInTheRecordedDirection) {
  OpenSimPort();
  sim.SetTimeScale(1000);  // moves end at once, so the chip is ready for the next command
  ASSERT_EQ(MotorReset(1), 1);
  const struct {
    const char* text;
    int32_t position;
  } steps[] = {
      {"N 50", 0},
      {"G", 50},
      {"N 200", 50},
      {"G", 250},
      {"-", 250},
      {"G", 50},
      {"G", -150},
      {"N100", -150},  // no blank: the number is read from the third character on,
                       // "00" here
      {"G", -150},
      {"+", -150},
      {"O", -149},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(MotorCommand(1, step.text), 1) << step.text;
    EXPECT_EQ(MotorGetPosition(1), step.position) << step.text;
  }
  EXPECT_EQ(sim.Motor(1).commands[7], "N100") << "handed over unchanged";
}

TEST_F(MotorLink, PositionsStartUnknownAndStayUnknownThroughMovesUntilAReset) {
  for (int32_t m = 0; m < 4; ++m) EXPECT_EQ(MotorGetPosition(m), kUnknownPosition) << m;
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorCommand(0, "N 1"), 1);
  ASSERT_EQ(MotorCommand(0, "G"), 1);
  EXPECT_EQ(MotorGetPosition(0), kUnknownPosition) << "a step count added to unknown";
  ASSERT_EQ(MotorCommand(0, "O"), 1);
  EXPECT_EQ(MotorGetPosition(0), kUnknownPosition);
  ASSERT_EQ(MotorReset(0), 1);  // known again (the wrap of a known one: motor_bookkeeping_test)
  ASSERT_EQ(MotorCommand(0, "-"), 1);
  ASSERT_EQ(MotorCommand(0, "G"), 1);
  EXPECT_EQ(MotorGetPosition(0), -1);
}

TEST_F(MotorLink, AFailedCommandLeavesTheTableAlone) {
  OpenSimPort();
  sim.SetTimeScale(1000);
  ASSERT_EQ(MotorReset(0), 1);
  ASSERT_EQ(MotorCommand(0, "N 10"), 1);
  sim.SetChipNeverAcknowledges(true);
  EXPECT_EQ(MotorCommand(0, "N 99"), 0);
  EXPECT_EQ(MotorCommand(0, "G"), 0);
  sim.SetChipNeverAcknowledges(false);
  ASSERT_EQ(MotorCommand(0, "G"), 1);
  EXPECT_EQ(MotorGetPosition(0), 10);
}

}  // namespace
}  // namespace kel::testing
