// SPDX-License-Identifier: MIT
// Analog conversions and the converter reset, through the exports against the simulated controller.
#include <chrono>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;
using LineList = std::vector<std::string>;

constexpr char kControllerError5[] = "KEL900-X reports error: Value out of range or syntax error";
constexpr char kCommunication[] = " Error of Communication ";
constexpr char kNoPort[] = "Commands cannot be sent before a COM port is open";
constexpr int kPortC = 133;  // bit 6 clear, so the pulse's first write differs from what was read

using FixedFunction = int32_t(KEL_API*)(int32_t);

FixedFunction FixedFor(int32_t resolution) {
  return resolution == 8 ? KelAnalog8 : resolution == 10 ? KelAnalog10 : KelAnalog12;
}

// The converter's answers to the next "PRS" reads, in order.
std::vector<Reply> SpiBytes(std::initializer_list<int> bytes) {
  std::vector<Reply> replies;
  for (int b : bytes) replies.push_back(Reply::Value('S', b));
  return replies;
}

// What KelAnalog sends before its conversion, for port C reading `portC`.
LineList PulseLines(int portC) {
  return {"pcsa128", "", "PRC", "PWC" + std::to_string(portC | 64),
          "PWC" + std::to_string(portC & 191)};
}

LineList ConversionLines(const std::string& controlLine, size_t reads) {
  LineList lines{controlLine};
  lines.insert(lines.end(), reads, "PRS");
  return lines;
}

LineList Joined(LineList head, const LineList& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class AnalogTest : public SimulatorTest {
 protected:
  void ExpectStatus(int32_t code, const char* message) {
    EXPECT_EQ(KelGetError(), code);
    EXPECT_STREQ(KelGetErrorMessage(), message);
  }
};

// ---- Readings
// ------------------------------------------------------------------------------------

struct ReadingCase {
  const char* name;
  int32_t resolution;
  int32_t channel;
  std::vector<Reply> reads;
  const char* controlLine;
  int32_t reading;
  bool accepted;
};

const ReadingCase kReadings[] = {
    {"Bits8", 8, 3, SpiBytes({200}), "PWS48", 200, true},
    {"Bits8NoRangeTest", 8, 3, SpiBytes({300}), "PWS48", 300, true},
    {"Bits10Top", 10, 3, SpiBytes({7, 255, 192}), "PWS48", 1023, true},
    {"Bits10Small", 10, 0, SpiBytes({99, 2, 64}), "PWS0", 9, true},
    {"Bits10AboveTop", 10, 1, SpiBytes({0, 256, 0}), "PWS16", 1024, false},
    {"Bits12", 12, 3, SpiBytes({99, 18, 52}), "PWS60", 291, true},
    {"Bits12Top", 12, 0, SpiBytes({0, 255, 255}), "PWS12", 4095, true},
    {"Bits12Negative", 12, 2, SpiBytes({0, -1, 0}), "PWS44", -16,
     false},  // the sign survives the shift
};

class FixedReading : public AnalogTest, public ::testing::WithParamInterface<ReadingCase> {};
class GenericReading : public AnalogTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(FixedReading, CombinesTheBytesAndKeepsEvenAnOutOfRangeReading) {
  const ReadingCase& c = GetParam();
  OpenSimPort();
  sim.ScriptMatching("PRS", c.reads);
  EXPECT_EQ(FixedFor(c.resolution)(c.channel), c.accepted ? 1 : 0);
  ExpectStatus(c.accepted ? -1 : 29, c.accepted ? "" : "Returned value out of range");
  EXPECT_EQ(KelGetAnalogValue(), c.reading);
  EXPECT_EQ(Lines(), ConversionLines(c.controlLine, c.reads.size()));
}

TEST_P(GenericReading, PulsesTheConverterLineThenReturnsTheReading) {
  const ReadingCase& c = GetParam();
  OpenSimPort();
  sim.ScriptMatching("PRC", {Reply::Value('C', kPortC)});
  sim.ScriptMatching("PRS", c.reads);
  EXPECT_EQ(KelAnalog(c.resolution, c.channel), c.accepted ? c.reading : -1);
  ExpectStatus(c.accepted ? -1 : 29, c.accepted ? "" : "Returned value out of range");
  // Only the 10- and 12-bit branches store their reading; 0 is the value at load.
  EXPECT_EQ(KelGetAnalogValue(), c.resolution == 8 ? 0 : c.reading);
  EXPECT_EQ(Lines(), Joined(PulseLines(kPortC), ConversionLines(c.controlLine, c.reads.size())));
}

std::string ReadingName(const ::testing::TestParamInfo<ReadingCase>& info) {
  return info.param.name;
}
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Readings, FixedReading, ::testing::ValuesIn(kReadings), ReadingName);
INSTANTIATE_TEST_SUITE_P(Readings, GenericReading, ::testing::ValuesIn(kReadings), ReadingName);

TEST_F(AnalogTest, ReadsTheSimulatedConverterAtEveryResolution) {
  OpenSimPort();
  sim.SetAdcChannel(5, 0xABC);
  sim.SetAdcChannel(6, 0x123);
  const struct {
    int32_t resolution, channel, reading;
  } cases[] = {{8, 5, 0xAB}, {10, 5, 0xABC >> 2}, {12, 5, 0xABC}, {12, 6, 0x123}};
  for (const auto& c : cases) {
    EXPECT_EQ(FixedFor(c.resolution)(c.channel), 1) << c.resolution;
    EXPECT_EQ(KelGetAnalogValue(), c.reading) << c.resolution;
    EXPECT_EQ(KelAnalog(c.resolution, c.channel), c.reading) << c.resolution;
  }
  EXPECT_EQ(sim.PortLatch('C') & 64, 0);  // the pulse leaves the converter line low
}

// ---- Failures
// ------------------------------------------------------------------------------------

TEST_F(AnalogTest, ARefusedControlByteIsSentAgainAfterTheSpiRecovery) {
  OpenSimPort();
  sim.ScriptMatching("PWS.*", {Reply::Error('5')});
  sim.ScriptMatching("PRS", SpiBytes({7, 255, 192}));
  EXPECT_EQ(KelAnalog10(3), 1);
  ExpectStatus(-1, "");
  EXPECT_EQ(KelGetAnalogValue(), 1023);
  EXPECT_EQ(Lines(), (LineList{"PWS48", "pcsa128", "", "PWS48", "PRS", "PRS", "PRS"}));
}

TEST_F(AnalogTest, AControlByteRefusedTwiceFailsTheConversionWithoutReading) {
  OpenSimPort();
  sim.ScriptMatching("PWS.*", {Reply::Error('5'), Reply::Error('5')});
  EXPECT_EQ(KelAnalog8(3), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(KelGetAnalogValue(), -1);
  EXPECT_EQ(Lines(), (LineList{"PWS48", "pcsa128", "", "PWS48"}));
}

struct FailureCase {
  bool generic;
  int32_t resolution;
  int failingStep;  // 0: the control byte, 1 to 3: that "PRS"
  int32_t code;
  const char* message;
};

std::string FailureName(const FailureCase& c) {
  return std::string(c.generic ? "Generic" : "Fixed") + std::to_string(c.resolution) +
         (c.failingStep == 0 ? "ControlByte" : "Read" + std::to_string(c.failingStep));
}
void PrintTo(const FailureCase& c, std::ostream* os) { *os << FailureName(c); }

class FailingStep : public AnalogTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingStep, StopsAtTheFailureWithItsCode) {
  const FailureCase& c = GetParam();
  OpenSimPort();
  sim.ScriptMatching("PRC", {Reply::Value('C', kPortC)});
  if (c.failingStep == 0) {
    sim.ScriptMatching("PWS.*", {Reply::Error('5')});
  } else {
    std::vector<Reply> reads(c.failingStep - 1, Reply::Value('S', 1));
    reads.push_back(Reply::Error('5'));
    sim.ScriptMatching("PRS", reads);
  }
  const std::string controlLine = c.resolution == 12 ? "PWS44" : "PWS32";
  const LineList conversion = ConversionLines(controlLine, c.failingStep);
  if (c.generic) {
    EXPECT_EQ(KelAnalog(c.resolution, 2), -1);
    EXPECT_EQ(KelGetAnalogValue(), 0);  // failed before a reading was combined: left alone
    EXPECT_EQ(Lines(), Joined(PulseLines(kPortC), conversion));
  } else {
    EXPECT_EQ(FixedFor(c.resolution)(2), 0);
    EXPECT_EQ(KelGetAnalogValue(), -1);
    EXPECT_EQ(Lines(), conversion);
  }
  ExpectStatus(c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStep,
                         ::testing::Values(FailureCase{false, 8, 1, 5, kControllerError5},
                                           FailureCase{false, 10, 1, 5, kControllerError5},
                                           FailureCase{false, 10, 3, 5, kControllerError5},
                                           FailureCase{false, 12, 2, 5, kControllerError5},
                                           FailureCase{true, 8, 0, 5, kControllerError5},
                                           FailureCase{true, 8, 1, 5, kControllerError5},
                                           FailureCase{true, 10, 0, 5, kControllerError5},
                                           FailureCase{true, 10, 3, 5, kControllerError5},
                                           FailureCase{true, 12, 0, 50, kCommunication},
                                           FailureCase{true, 12, 1, 40, kCommunication},
                                           FailureCase{true, 12, 2, 50, kCommunication},
                                           FailureCase{true, 12, 3, 40, kCommunication}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return FailureName(info.param);
                         });

TEST_F(AnalogTest, APulseStepThatFailsEndsTheGenericConversion) {
  const LineList pulse = PulseLines(kPortC);
  const struct {
    const char* pattern;
    std::vector<Reply> replies;
    size_t linesSent;  // of the pulse
  } cases[] = {
      {"pcsa128", {Reply::Error('5')}, 1},
      {"PRC", {Reply::Error('5')}, 3},
      {"PWC.*", {Reply::Error('5')}, 4},
      {"PWC.*", {Reply::Model(), Reply::Error('5')}, 5},
  };
  OpenSimPort();
  for (const auto& c : cases) {
    sim.ClearLog();
    sim.ClearScripts();
    sim.ScriptMatching(c.pattern, c.replies);  // first, so that it takes a failing "PRC"
    sim.ScriptMatching("PRC", {Reply::Value('C', kPortC)});
    EXPECT_EQ(KelAnalog(10, 2), -1) << c.linesSent;
    ExpectStatus(5, kControllerError5);
    EXPECT_EQ(Lines(), LineList(pulse.begin(), pulse.begin() + c.linesSent)) << c.linesSent;
  }
  // The empty command's reply does not count.
  sim.ClearLog();
  sim.ClearScripts();
  sim.ScriptMatching("", {Reply::Error('5')});
  sim.ScriptMatching("PRS", SpiBytes({0, 255, 255}));
  EXPECT_EQ(KelAnalog(12, 2), 4095);
  ExpectStatus(-1, "");
}

TEST_F(AnalogTest, AnUnknownResolutionSendsThePulseAndNothingMore) {
  OpenSimPort();
  for (int32_t resolution : {16, 0}) {
    sim.ClearLog();
    sim.ScriptMatching("PRC", {Reply::Value('C', 255)});
    EXPECT_EQ(KelAnalog(resolution, 1), -1);
    ExpectStatus(-1, "");
    EXPECT_EQ(Lines(), (LineList{"pcsa128", "", "PRC", "PWC255", "PWC191"}));
  }
}

TEST_F(AnalogTest, NothingIsSentWithoutAnOpenPort) {
  for (int32_t resolution : {8, 10, 12}) {
    EXPECT_EQ(FixedFor(resolution)(1), 0);
    ExpectStatus(25, kNoPort);
    EXPECT_EQ(KelGetAnalogValue(), 0);  // never opened: the conversion does not start
  }
  EXPECT_EQ(KelAnalog(10, 1), -1);
  ExpectStatus(25, kNoPort);
  EXPECT_EQ(KelResetADC(), 0);
  ExpectStatus(25, kNoPort);

  OpenSimPort();
  ASSERT_EQ(PortClose(), 1);
  for (int32_t resolution : {8, 10, 12}) {
    EXPECT_EQ(FixedFor(resolution)(1), 0);
    ExpectStatus(25, kNoPort);
    EXPECT_EQ(KelGetAnalogValue(), -1);  // started, then every transaction failed
  }
  EXPECT_EQ(KelAnalog(12, 1), -1);
  ExpectStatus(25, kNoPort);
  EXPECT_EQ(KelResetADC(), 0);
  ExpectStatus(25, kNoPort);
  EXPECT_EQ(sim.RawReceived(), "");
}

// ---- Converter reset
// -----------------------------------------------------------------------------

TEST_F(AnalogTest, ResetHoldsTheConverterLineHighForAtLeast200Milliseconds) {
  OpenSimPort();
  EXPECT_EQ(KelResetADC(), 1);
  ExpectStatus(-1, "");
  EXPECT_EQ(Lines(), (LineList{"pcc223", "pwc92", "pwc28"}));
  const std::vector<kelsim::LoggedLine> log = sim.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_GE(log[2].at - log[1].at, std::chrono::milliseconds(200));
  EXPECT_EQ(sim.PortDirection('C'), 223);
  EXPECT_EQ(sim.PortLatch('C'), 28);
}

TEST_F(AnalogTest, OnlyTheFirstResetCommandDecidesTheResult) {
  const struct {
    const char* failing;
    int32_t result;
    LineList lines;
    int32_t code;  // the status of the last command sent
  } cases[] = {
      {"pcc223", 0, {"pcc223"}, 5},
      {"pwc92", 1, {"pcc223", "pwc92", "pwc28"}, -1},
      {"pwc28", 1, {"pcc223", "pwc92", "pwc28"}, 5},
  };
  OpenSimPort();
  for (const auto& c : cases) {
    sim.ClearLog();
    sim.ScriptMatching(c.failing, {Reply::Error('5')});
    EXPECT_EQ(KelResetADC(), c.result) << c.failing;
    EXPECT_EQ(KelGetError(), c.code) << c.failing;
    EXPECT_EQ(Lines(), c.lines) << c.failing;
  }
}

}  // namespace
}  // namespace kel::testing
