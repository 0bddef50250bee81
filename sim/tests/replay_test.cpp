// SPDX-License-Identifier: MIT
// Replaying a trace: each recorded answer goes to the line it answered; a line out of step is
// reported and answered by the model, or with --strict ends the replay.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/replay.h"

namespace kelsim {
namespace {

// A trace of three commands: a read, a read that needed its retry before the prompt came, and a
// command that got no prompt at all.
constexpr char kTrace[] =
    R"({"time":"t","call":"PortOpen","event":"open","port":7})"
    "\n"
    R"({"time":"t","call":"IOPortRead","event":"command","sent":"PRA\r","received":"\r\nA=37\r\n>"})"
    "\n"
    R"({"time":"t","call":"KelCommand","event":"command","sent":"PRB\r\rPRB\r","received":"\r\nB=5\r\n>"})"
    "\n"
    R"({"time":"t","call":"KelCommand","event":"command","sent":"PRC\r\rPRC\r","received":""})"
    "\n";

std::vector<RecordedCommand> Recorded() {
  std::istringstream trace(kTrace);
  ReadTrace read = ReadTraceCommands(trace);
  EXPECT_FALSE(read.error);
  return read.commands;
}

TEST(Replay, ExpectsTheFirstLineOfAnAnsweredCommandAndEveryLineOfASilentOne) {
  const std::vector<ExpectedLine> lines = ExpectedLines(Recorded());
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const ExpectedLine& line : lines) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"PRA", "PRB", "PRC", "", "PRC"}));
  EXPECT_EQ(lines[0].traceLine, 2);
  EXPECT_EQ(lines[1].reply.bytes, "\r\nB=5\r\n>");
  EXPECT_EQ(lines[4].reply.kind, Reply::Kind::Silence);
}

TEST(Replay, AnswersInStepThenReportsALineOutOfStepAndLetsTheModelAnswerIt) {
  std::vector<std::string> reports;
  Replay replay(Recorded(), false, [&](const std::string& m) { reports.push_back(m); });
  EXPECT_EQ(replay.Answer("PRA").bytes, "\r\nA=37\r\n>");
  // PRB is next in the trace: PRD is the model's, and PRB still gets its recorded answer after it.
  EXPECT_EQ(replay.Answer("PRD").kind, Reply::Kind::Model);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "replay: received \"PRD\" where the trace (line 3) has \"PRB\"; the model answers it");
  EXPECT_EQ(replay.Answer("PRB").bytes, "\r\nB=5\r\n>");
  for (const char* line : {"PRC", "", "PRC"})
    EXPECT_EQ(replay.Answer(line).kind, Reply::Kind::Silence);
  EXPECT_EQ(replay.Remaining(), 0u);
  EXPECT_EQ(replay.Answer("PRA").kind, Reply::Kind::Model) << "past the trace, the model answers";
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(replay.Failed());
}

TEST(Replay, StrictEndsAtTheFirstLineOutOfStep) {
  std::vector<std::string> reports;
  Replay replay(Recorded(), true, [&](const std::string& m) { reports.push_back(m); });
  EXPECT_EQ(replay.Answer("PRB").kind, Reply::Kind::Silence);
  EXPECT_TRUE(replay.Failed());
  EXPECT_EQ(replay.Answer("PRA").kind, Reply::Kind::Silence) << "nothing is answered after the end";
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("--strict: the replay ends"), std::string::npos) << reports[0];
}

}  // namespace
}  // namespace kelsim
