// SPDX-License-Identifier: MIT
// The line trace: one JSON line per transaction, open, close and rate change, in a file that
// KEL900_TRACE names; nothing written while it is unset.
#include <fstream>
#include <sstream>

#include "control/replay.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;

class Trace : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    path_ = LinkPath() + ".trace";
  }
  void TearDown() override {
    unsetenv("KEL900_TRACE");
    SimulatorTest::TearDown();
    unlink(path_.c_str());
  }
  std::vector<std::string> TraceLines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path_;
};

TEST_F(Trace, RecordsEachTransactionOpenCloseAndRateChangeAsOneJsonLine) {
  setenv("KEL900_TRACE", path_.c_str(), 1);
  sim.SetPortInputs('A', 37);
  ASSERT_EQ(PortOpen(kSimPort), 1);
  ASSERT_EQ(IOPortRead(), 37);
  sim.ScriptNext(Reply::Error('5'));
  EXPECT_EQ(KelCommand("PWA300"), 0);
  sim.SilenceNextLines(3);
  EXPECT_EQ(KelCommand("PRB"), 0);
  ASSERT_EQ(KelChangeBaudRate(19200), 1);
  ASSERT_EQ(PortClose(), 1);

  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 9u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    EXPECT_NE(line.find("\"time\":\""), std::string::npos) << line;
  }
  auto has = [&](size_t i, const std::string& text) {
    EXPECT_NE(lines[i].find(text), std::string::npos) << lines[i] << "\n lacks " << text;
  };
  has(0,
      R"("call":"PortOpen","event":"open","port":7,"requested":9600,"line":9600,"outcome":"ok")");
  has(1,
      R"("call":"IOPortRead","event":"command","sent":"PRA\r","received":"\r\nA=37\r\n>","outcome":"ok","status":-1,"retries":0,"ms":)");
  has(2, R"("sent":"PWA300\r","received":"\r\n?5\r\n>","outcome":"error","status":5,"retries":0)");
  has(3, R"("sent":"PRB\r\rPRB\r","received":"","outcome":"timeout","status":26,"retries":1)");
  // The rate change waits until the silenced lines are written off, and tells of it.
  has(4, R"("call":"KelChangeBaudRate","event":"writeoff","lines":3)");
  has(5, R"("call":"KelChangeBaudRate","event":"command","sent":"B19200\r")");
  has(6, R"("call":"KelChangeBaudRate","event":"rate","requested":19200,"line":19200)");
  has(7, R"("call":"KelChangeBaudRate","event":"command","sent":"\r")");
  has(8, R"("call":"PortClose","event":"close","port":7,"requested":19200)");
}

TEST_F(Trace, ARecordedSessionReplaysWithTheSameAnswers) {
  setenv("KEL900_TRACE", path_.c_str(), 1);
  sim.SetPortInputs('A', 37);
  OpenSimPort();
  ASSERT_EQ(IOPortRead(), 37);
  sim.ScriptNext(Reply::Error('5'));
  ASSERT_EQ(KelCommand("PWA300"), 0);
  sim.SilenceNextLines(3);
  ASSERT_EQ(KelCommand("PRB"), 0);
  ASSERT_EQ(PortClose(), 1);
  unsetenv("KEL900_TRACE");

  // The same calls against a controller that would answer otherwise: the trace's answers come back.
  std::ifstream trace(path_);
  const kelsim::ReadTrace recorded = kelsim::ReadTraceCommands(trace);
  ASSERT_FALSE(recorded.error) << *recorded.error;
  ASSERT_EQ(recorded.commands.size(), 3u);
  sim.SetPortInputs('A', 99);
  kelsim::QueueReplay(sim, recorded.commands);
  OpenSimPort();
  EXPECT_EQ(IOPortRead(), 37);
  EXPECT_EQ(KelCommand("PWA300"), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(KelCommand("PRB"), 0);
  EXPECT_EQ(KelGetError(), 26);
  // The silenced PRB's three lines are still owed: the next read waits until they are written
  // off, and past the trace the model answers it.
  EXPECT_EQ(IOPortRead(), 99);
}

TEST(TraceReading, RejectsWhatIsNotATraceAndUndoesEscapes) {
  std::istringstream bad("{\"event\":\"command\",\"sent\":\"PRA\\r\"}\nnot json\n");
  EXPECT_TRUE(kelsim::ReadTraceCommands(bad).error);
  std::istringstream good(
      R"({"time":"x","call":"KelCommand","event":"command","sent":"PRA\r","received":"\r\nA=\"1\\\u0000\r\n>"})");
  const kelsim::ReadTrace read = kelsim::ReadTraceCommands(good);
  ASSERT_FALSE(read.error);
  ASSERT_EQ(read.commands.size(), 1u);
  EXPECT_EQ(read.commands[0].sent, "PRA\r");
  EXPECT_EQ(read.commands[0].received, std::string("\r\nA=\"1\\\0\r\n>", 11));
}

TEST_F(Trace, ADeviceThatGoesAwayGetsOneLine) {
  setenv("KEL900_TRACE", path_.c_str(), 1);
  OpenSimPort();
  sim.HangUp();
  EXPECT_EQ(KelCommand("PRA"), 0);
  EXPECT_EQ(KelCommand("PRA"), 0);
  size_t hangUps = 0;
  for (const std::string& line : TraceLines()) {
    if (line.find(R"("call":"KelCommand","event":"hangup","port":7)") != std::string::npos)
      ++hangUps;
  }
  EXPECT_EQ(hangUps, 1u);
}

TEST_F(Trace, WritesNothingWhileUnset) {
  unsetenv("KEL900_TRACE");
  OpenSimPort();
  ASSERT_EQ(KelCommand("PRA"), 1);
  ASSERT_EQ(PortClose(), 1);
  std::ifstream in(path_);
  EXPECT_FALSE(in.good());
}

}  // namespace
}  // namespace kel::testing
