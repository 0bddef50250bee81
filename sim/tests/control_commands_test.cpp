// SPDX-License-Identifier: MIT
// The knob commands of kel900-sim's control FIFO, and the escapes they use.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "control/control_commands.h"
#include "control/escapes.h"
#include "pty_client.h"

namespace kelsim {
namespace {

TEST(Escapes, RoundTripEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const auto back = Unescape(Escape(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
  EXPECT_EQ(*Unescape("\\a\\0H\\x4c\\r"), std::string("\a\0HL\r", 5));
  EXPECT_FALSE(Unescape("\\q").has_value());
  EXPECT_FALSE(Unescape("\\x").has_value());
  EXPECT_FALSE(Unescape("trailing\\").has_value());
}

TEST(ReplyList, ParsesEachForm) {
  const auto replies = ParseReplyList("prompt;silence;model;error:5;value:S:-7;raw:\\r\\n?C>");
  ASSERT_TRUE(replies.has_value());
  ASSERT_EQ(replies->size(), 6u);
  EXPECT_EQ((*replies)[0].bytes, "\r\n>");
  EXPECT_EQ((*replies)[1].kind, Reply::Kind::Silence);
  EXPECT_EQ((*replies)[2].kind, Reply::Kind::Model);
  EXPECT_EQ((*replies)[3].bytes, "\r\n?5\r\n>");
  EXPECT_EQ((*replies)[4].bytes, "\r\nS=-7\r\n>");
  EXPECT_EQ((*replies)[5].bytes, "\r\n?C>");
  for (const char* bad : {"", "prompt;", "error:", "error:55", "value:S:x", "raw:\\q", "loud"}) {
    EXPECT_FALSE(ParseReplyList(bad).has_value()) << bad;
  }
}

TEST(ControlCommands, RejectsMalformedLinesAndChangesNothing) {
  Simulator sim;
  for (const char* line :
       {"bogus", "silent maybe", "silence -1", "delay x", "chunk 2", "adc 16 0", "adc 0 4096",
        "inputs E 1", "inputs A 256", "chip never-ready yes", "chip sleepy on", "script ( model",
        "next loud", "time-scale 0", "motor-position 4 0", "clearlog now", "power-on now"}) {
    EXPECT_TRUE(ApplyControlCommand(sim, line).has_value()) << line;
  }
  EXPECT_FALSE(ApplyControlCommand(sim, "   ").has_value()) << "blank lines are fine";
}

TEST(ControlCommands, ModelKnobsReachTheModel) {
  Simulator sim;
  for (const char* line : {"inputs A 37", "adc 3 291", "chip never-ready on", "motor-position 2 -9",
                           "time-scale 4", "chip slow-ack 5"}) {
    ASSERT_FALSE(ApplyControlCommand(sim, line).has_value()) << line;
  }
  EXPECT_EQ(sim.ReadPort('A'), 37);
  EXPECT_EQ(sim.Motor(2).chipPosition, -9);
  EXPECT_EQ(sim.ReadPort('B') & 128, 0);
}

TEST(ControlCommands, ReplyKnobsShapeWhatTheHostReads) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  testing::PtyClient host(sim.SlavePath());
  for (const char* line :
       {"noise \\aH", "overlong 2", "script PR[AB] value:A:5;error:4", "next raw:\\r\\n?C>"}) {
    ASSERT_FALSE(ApplyControlCommand(sim, line).has_value()) << line;
  }
  EXPECT_EQ(host.Transact("PRA"), "\aH\r\n?Cxx>");
  EXPECT_EQ(host.Transact("PRB"), "\aH\r\nA=5\r\nxx>");
  EXPECT_EQ(host.Transact("PRA"), "\aH\r\n?4\r\nxx>");
  ASSERT_FALSE(ApplyControlCommand(sim, "silence 1").has_value());
  EXPECT_EQ(host.Transact("PRA", std::chrono::milliseconds(300)).size(), 0u);
  ASSERT_FALSE(ApplyControlCommand(sim, "clearlog").has_value());
  EXPECT_TRUE(sim.Lines().empty());
}

TEST(ControlQueries, AnswerWithTheModelsStateUnderTheirTagAndPowerOnResetsTheModel) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  testing::PtyClient host(sim.SlavePath());
  ASSERT_FALSE(ApplyControlCommand(sim, "inputs A 37").has_value());
  EXPECT_EQ(host.Transact("PCB255"), "\r\n>");
  EXPECT_EQ(host.Transact("pwb5"), "\r\n>");
  const struct {
    const char* query;
    const char* answer;
  } cases[] = {
      {"query t1 read A", "t1 37"},
      {"query t2 read b", "t2 5"},
      {"query t3 latch B", "t3 5"},
      {"query t4 direction B", "t4 255"},
      {"query t5 direction A", "t5 0"},
      {"query t6 baud", "t6 9600"},
      {"query t7 trigger-mask", "t7 0"},
      {"query t8 raw", "t8 PCB255\\rpwb5\\r"},
      {"query t9 read E", "t9 ?bad arguments"},
      {"query t10 latch S", "t10 ?bad arguments"},
      {"query t11 baud 1", "t11 ?bad arguments"},
      {"query t12", "t12 ?bad arguments"},
  };
  for (const auto& c : cases) {
    const auto answer = AnswerControlQuery(sim, c.query);
    ASSERT_TRUE(answer.has_value()) << c.query;
    EXPECT_EQ(*answer, c.answer) << c.query;
  }
  // Not queries: left to ApplyControlCommand.
  EXPECT_FALSE(AnswerControlQuery(sim, "query").has_value());
  EXPECT_FALSE(AnswerControlQuery(sim, "inputs A 1").has_value());
  EXPECT_EQ(sim.ReadPort('A'), 37) << "a query changes nothing";
  ASSERT_FALSE(ApplyControlCommand(sim, "power-on").has_value());
  EXPECT_EQ(*AnswerControlQuery(sim, "query p1 direction B"), "p1 127");
  EXPECT_EQ(*AnswerControlQuery(sim, "query p2 read A"), "p2 0") << "the inputs too";
  EXPECT_EQ(*AnswerControlQuery(sim, "query p3 raw"), "p3 PCB255\\rpwb5\\r") << "the log stays";
}

TEST(ControlQueries, DescribeTheMotorChipKelnetAndTheLine) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  testing::PtyClient host(sim.SlavePath());
  // KELNET: the special configuration, then an address byte on port A.
  for (const char* line : {"PCSA132", "PCSA128", "PWA69"}) EXPECT_EQ(host.Transact(line), "\r\n>");
  // Motor 1 selected with strobe and reset high; each byte is strobed in by taking the strobe low.
  EXPECT_EQ(host.Transact("pwc29"), "\r\n>");
  for (const int byte : {97, 44, 32, 98, 13, 78, 32, 45, 55, 13, 13}) {
    EXPECT_EQ(host.Transact("pwb" + std::to_string(byte)), "\r\n>");
    EXPECT_EQ(host.Transact("pwc21"), "\r\n>");
    EXPECT_EQ(host.Transact("pwc29"), "\r\n>");
  }
  ASSERT_FALSE(ApplyControlCommand(sim, "motor-position 1 -12").has_value());
  termios tio{};
  ASSERT_EQ(tcgetattr(host.fd(), &tio), 0);
  cfsetspeed(&tio, B19200);
  ASSERT_EQ(tcsetattr(host.fd(), TCSANOW, &tio), 0);
  const struct {
    const char* query;
    const char* answer;
  } cases[] = {
      {"query m1 motor 1",
       "m1 position=-12 moving=0 jogging=0 powered=0 steps=-7 prescale=1 rate=174 second-rate=0 "
       "positive=1 bytes=97,44,32,98,13,78,32,45,55,13,13 command=a\\x2c\\x20b command=N\\x20-7 "
       "command="},
      {"query m0 motor 0",
       "m0 position=0 moving=0 jogging=0 powered=0 steps=0 prescale=1 rate=174 second-rate=0 "
       "positive=1 bytes="},
      {"query k1 kelnet", "k1 valid=1 address=5 ic=2 broadcast=0"},
      {"query k2 kelnet-writes", "k2 69"},
      {"query k3 pcsa", "k3 132,128"},
      {"query l1 line-rate", "l1 19200"},
      {"query m2 motor 4", "m2 ?bad arguments"},
      {"query m3 motor", "m3 ?bad arguments"},
      {"query k4 pcsa 1", "k4 ?bad arguments"},
  };
  for (const auto& c : cases) {
    const auto answer = AnswerControlQuery(sim, c.query);
    ASSERT_TRUE(answer.has_value()) << c.query;
    EXPECT_EQ(*answer, c.answer) << c.query;
  }
}

}  // namespace
}  // namespace kelsim
