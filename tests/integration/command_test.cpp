// SPDX-License-Identifier: MIT
// The command transaction through KelCommand, against the simulated controller.
#include <string>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using Command = SimulatorTest;
using kelsim::Reply;

TEST_F(Command, NothingIsSentBeforeAPortIsOpen) {
  EXPECT_EQ(KelCommand("PRA"), 0);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_STREQ(KelGetErrorMessage(), "Commands cannot be sent before a COM port is open");
  EXPECT_EQ(KelChangeBaudRate(19200), 0);
  EXPECT_EQ(KelGetError(), 25);
  OpenSimPort();
  ASSERT_EQ(PortClose(), 1);
  EXPECT_EQ(KelCommand("PRA"), 0);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_TRUE(sim.RawReceived().empty());
}

TEST_F(Command, AReadSetsTheValueAndClearsTheStatus) {
  OpenSimPort();
  sim.SetPortInputs('A', 37);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 37);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_STREQ(KelGetErrorMessage(), "");
  EXPECT_EQ(KelCommandvb("pwa5"), 1);  // no value in the reply: the last value stays
  EXPECT_EQ(KelGetValue(), 37);
  EXPECT_EQ(Lines(), (LineList{"PRA", "pwa5"}));
  EXPECT_EQ(sim.RawReceived(), "PRA\rpwa5\r");
}

struct FramingCase {
  const char* text;
  const char* onTheLine;  // nullptr: refused, nothing sent
};

class Framing : public SimulatorTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, SendsOrRefusesAsTheFirstCharactersSay) {
  OpenSimPort();
  const FramingCase& c = GetParam();
  sim.ScriptNext(Reply::Prompt());
  const int32_t result = KelCommand(c.text);
  if (c.onTheLine == nullptr) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KelGetError(), -1);
    EXPECT_STREQ(KelGetErrorMessage(), "");
    EXPECT_EQ(sim.RawReceived(), "");
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sim.RawReceived(), c.onTheLine);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Framing,
                         ::testing::Values(FramingCase{"", "\r"}, FramingCase{"\r", "\r"},
                                           FramingCase{"\rPRA", "\r"}, FramingCase{"@", "@"},
                                           FramingCase{"@PRA", "@"}, FramingCase{"hel", "hel\r"},
                                           FramingCase{"help", nullptr},
                                           FramingCase{"HELP", nullptr},
                                           FramingCase{"hElP me now", nullptr},
                                           FramingCase{"?", nullptr}, FramingCase{"?PRA", nullptr}),
                         [](const auto& info) { return NameOf(info.index, info.param.text); });

TEST_F(Command, TextsThatDoNotFitTheCommandLineAreRefused) {
  OpenSimPort();
  const std::string fits(62, 'A');
  sim.ScriptNext(Reply::Prompt());
  EXPECT_EQ(KelCommand(fits.c_str()), 1);
  EXPECT_EQ(sim.RawReceived(), fits + "\r");
  sim.ClearLog();
  const std::string tooLong(63, 'A');
  EXPECT_EQ(KelCommand(tooLong.c_str()), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(KelCommand(nullptr), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(sim.RawReceived(), "");
}

struct ErrorCase {
  const char* reply;
  int32_t code;
  const char* message;
};

class ErrorReplies : public SimulatorTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReplies, StoreTheDeviceErrorOrLeaveTheStatusCleared) {
  OpenSimPort();
  sim.SetPortInputs('A', 9);
  ASSERT_EQ(KelCommand("PRA"), 1);
  sim.ScriptNext(Reply::Bytes(GetParam().reply));
  EXPECT_EQ(KelCommand("PRA"), 0);
  EXPECT_EQ(KelGetError(), GetParam().code);
  EXPECT_STREQ(KelGetErrorMessage(), GetParam().message);
  EXPECT_EQ(KelGetValue(), 9);  // a failed transaction never changes the value
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorReplies,
    ::testing::Values(
        ErrorCase{"\r\n?5\r\n>", 5, "KEL900-X reports error: Value out of range or syntax error"},
        ErrorCase{"?5>", 5, "KEL900-X reports error: Value out of range or syntax error"},
        ErrorCase{"\r\n?1\r\n>", 1, "KEL900-X reports error: Syntax error"},
        ErrorCase{"?A>", 10, "KEL900-X reports error: Port D is always a 4 bit input port"},
        ErrorCase{"?B>", 11,
                  "KEL900-X reports error: SPI requires pin PD3/PS_VDD always high, change and try "
                  "again"},
        ErrorCase{"?C>", -1, ""}, ErrorCase{"?a>", -1, ""}),
    [](const auto& info) { return NameOf(info.index, info.param.reply); });

TEST_F(Command, TheControllerReportsItsOwnErrors) {
  OpenSimPort();
  const struct {
    const char* command;
    int32_t code;
  } cases[] = {{"XYZ", 1}, {"PRE", 4}, {"PWA300", 5}, {"PCD1", 10}, {"B1234", 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(KelCommand(c.command), 0) << c.command;
    EXPECT_EQ(KelGetError(), c.code) << c.command;
  }
}

TEST_F(Command, RepliesAreFilteredBeforeTheyAreRead) {
  OpenSimPort();
  const struct {
    const char* reply;
    int32_t value;
  } cases[] = {
      {"\r\nab123\r\n>", 123},
      {"ab-7>", -7},
      {"abA>", 0},
      {"ab1H2>", 12},
      {"\aA=4L5\n\r>", 45},
      {"XY12345zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz>", 12345},  // cut to its first 31 characters
  };
  for (const auto& c : cases) {
    sim.ScriptNext(Reply::Bytes(c.reply));
    EXPECT_EQ(KelCommand("PRA"), 1) << c.reply;
    EXPECT_EQ(KelGetValue(), c.value) << c.reply;
  }
  sim.ScriptNext(Reply::Bytes("ab>"));
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 12345);  // two characters and the prompt: no value
}

TEST_F(Command, ChunkedRepliesNulBytesAndNoiseAreReassembled) {
  OpenSimPort();
  sim.SetPortInputs('A', 200);
  sim.SetChunking(1, std::chrono::milliseconds(15));
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 200);
  sim.SetChunking(0, std::chrono::milliseconds(0));
  sim.SetNoise(std::string("\aHL", 3));
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 200);
  // A NUL byte is line noise: it alone is dropped, the digit and the prompt behind it are kept.
  sim.SetNoise("");
  sim.ScriptNext(
      Reply::Bytes(std::string("\r\nA=1\0"
                               "2\r\n\0>",
                               11)));
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 12);
  EXPECT_EQ(Lines(), (LineList{"PRA", "PRA", "PRA"}));
}

}  // namespace
}  // namespace kel::testing
