// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "api/status.h"
#include "channel/port_settings.h"
#include "kel900.h"

namespace kel {
namespace {

TEST(StatusAfterLoad, ReadsZeroAndEmpty) {
  EXPECT_EQ(KelGetError(), 0);
  EXPECT_STREQ(KelGetErrorMessage(), "");
  char buffer[8] = "junk";
  EXPECT_EQ(KelGetErrorMessageVb(buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(KelGetValue(), 0);
  EXPECT_EQ(KelGetAnalogValue(), 0);
  EXPECT_EQ(KelIntStatusH(), 0);
  EXPECT_EQ(KelIntStatusL(), 0);
  EXPECT_EQ(KelGetPort(), 1);
  EXPECT_EQ(KelGetBaudRate(), 9600);
}

TEST(MessageTable, HoldsEveryCodeWithItsExactText) {
  using api::Failure;
  const struct {
    Failure failure;
    int32_t code;
    const char* text;
  } expected[] = {
      {Failure::ChipNotReadyBeforeStrobe, 0, "Motor Control Chip is NOT Ready"},
      {Failure::DeviceSyntaxError, 1, "KEL900-X reports error: Syntax error"},
      {Failure::DeviceSpiNeedsVdd, 11,
       "KEL900-X reports error: SPI requires pin PD3/PS_VDD always high, change and try again"},
      {Failure::NoPortOpen, 25, "Commands cannot be sent before a COM port is open"},
      {Failure::PortTimedOut, 26, "COM port timed out"},
      {Failure::KelnetIcOutOfRange, 31, "KELNET IC out of range (0, 1 or 3 {or BROAD})"},
      {Failure::ChipNotReady, 40, "Motor Control Chip is NOT Ready"},
      {Failure::AnalogCommunication40, 40, " Error of Communication "},
      {Failure::MotorAbortionFail, 43, "Motor Abortion Fail"},
      {Failure::MotorAbortFail, 43, "MotorAbort Fail"},
      {Failure::MotorAbortReadyFail, 43, "MotorAbort fail!"},
      {Failure::Communication, 50, " Error of Communication "},
      {Failure::ReplyTooLong, 52,
       "Reply too long: the controller's answer did not fit the reply buffer"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(api::FailureCode(e.failure), e.code);
    EXPECT_STREQ(api::FailureMessage(e.failure), e.text);
  }
  const std::set<int32_t> codes = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 25, 26,
                                   29, 30, 31, 32, 35, 36, 40, 41, 42, 43, 50, 51, 52};
  std::set<int32_t> seen;
  for (int f = 0; f < static_cast<int>(Failure::Count); ++f)
    seen.insert(api::FailureCode(static_cast<Failure>(f)));
  EXPECT_EQ(seen, codes);
}

TEST(StatusGetters, CopyTheMessageAndNeverChangeTheStatus) {
  api::StoreError(api::Failure::DeviceSpiNeedsVdd);
  const char* first = KelGetErrorMessage();
  char buffer[86];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KelGetErrorMessageVb(buffer), 1);
  EXPECT_EQ(std::strlen(buffer), 85u);  // the longest message fills 86 chars with its NUL
  EXPECT_EQ(KelGetErrorMessageVb(nullptr), 1);
  api::StoreError(api::Failure::PortTimedOut);
  EXPECT_EQ(KelGetErrorMessage(), first);  // one message copy, overwritten each call
  EXPECT_STREQ(first, "COM port timed out");
  EXPECT_EQ(KelGetError(), 26);
  api::ClearStatus();
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_STREQ(KelGetErrorMessage(), "");
}

struct BaudCase {
  int32_t requested;
  int32_t lineBaud;  // starting from 9600
};

class StandardRateTest : public ::testing::TestWithParam<BaudCase> {};

TEST_P(StandardRateTest, MapsTheQuotientToAStandardRate) {
  EXPECT_EQ(channel::StandardRateFor(GetParam().requested, 9600), GetParam().lineBaud);
}

INSTANTIATE_TEST_SUITE_P(Rates, StandardRateTest,
                         ::testing::Values(BaudCase{300, 300}, BaudCase{1200, 1200},
                                           BaudCase{2400, 2400}, BaudCase{4800, 4800},
                                           BaudCase{19200, 19200}, BaudCase{19250, 19200},
                                           BaudCase{38400, 38400}, BaudCase{57600, 57600},
                                           BaudCase{115200, 115200}, BaudCase{14400, 9600},
                                           BaudCase{99, 9600}, BaudCase{0, 9600},
                                           BaudCase{-9600, 9600}, BaudCase{-30000, 9600}),
                         [](const auto& info) { return "n" + std::to_string(info.index); });

}  // namespace
}  // namespace kel
