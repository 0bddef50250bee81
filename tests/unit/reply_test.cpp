// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "channel/reply.h"

namespace kel::channel {
namespace {

std::string ReplyTextOf(const std::string& received) {
  char reply[kReplyTextSize];
  BuildReplyText(received.c_str(), reply);
  return reply;
}

TEST(ReplyText, DropsLineBreaksBellAndInterruptCharactersOnly) {
  EXPECT_EQ(ReplyTextOf("\r\n?5\r\n>"), "?5>");
  EXPECT_EQ(ReplyTextOf("\aA=1H2L3\r\n>"), "A=123>");
  EXPECT_EQ(ReplyTextOf("hl\x80\xff>"), "hl\x80\xff>");
}

TEST(ReplyText, KeepsTheFirst31Characters) {
  const std::string longReply = std::string(40, 'x') + ">";
  EXPECT_EQ(ReplyTextOf(longReply), std::string(31, 'x'));
  EXPECT_EQ(ReplyTextOf(std::string(31, 'y') + "HL\r\n>"), std::string(31, 'y'));
}

struct ReadingCase {
  const char* replyText;
  bool isError;
  char errorCharacter;
  bool hasValue;
  int32_t value;
};

class ReplyReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReplyReadingTest, ReadsErrorsAndValues) {
  const ReadingCase& c = GetParam();
  const ReplyReading r = ReadReply(c.replyText);
  EXPECT_EQ(r.isError, c.isError);
  if (c.isError) {
    EXPECT_EQ(r.errorCharacter, c.errorCharacter);
  }
  EXPECT_EQ(r.hasValue, c.hasValue);
  if (c.hasValue) {
    EXPECT_EQ(r.value, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyReadingTest,
    ::testing::Values(
        ReadingCase{">", false, 0, false, 0},  // prompt only: value unchanged
        ReadingCase{"", false, 0, false, 0}, ReadingCase{"?5>", true, '5', false, 0},
        ReadingCase{"?C>", true, 'C', false, 0},
        ReadingCase{"?", false, 0, false, 0},  // a lone '?' is no error reply
        ReadingCase{"ab123>", false, 0, true, 123}, ReadingCase{"ab-7>", false, 0, true, -7},
        ReadingCase{"abA>", false, 0, true, 0}, ReadingCase{"ab>", false, 0, false, 0},
        ReadingCase{"ab 42x>", false, 0, true, 42}, ReadingCase{"A=+9>", false, 0, true, 9},
        ReadingCase{"A=99999999999>", false, 0, true, INT32_MAX}),
    [](const auto& info) { return "n" + std::to_string(info.index); });

TEST(DeviceErrors, MapsTheElevenCharactersAndNothingElse) {
  const char known[] = "123456789AB";
  for (int i = 0; known[i] != '\0'; ++i) {
    api::Failure failure;
    ASSERT_TRUE(DeviceErrorFor(known[i], &failure)) << known[i];
    EXPECT_EQ(api::FailureCode(failure), i + 1);
  }
  for (char c : {'0', 'C', 'a', 'b', '?', '>'}) {
    api::Failure failure;
    EXPECT_FALSE(DeviceErrorFor(c, &failure)) << c;
  }
}

TEST(ReadDecimal, FollowsTheControllerNumberRules) {
  EXPECT_EQ(ReadDecimal("  \t-12ab"), -12);
  EXPECT_EQ(ReadDecimal("+"), 0);
  EXPECT_EQ(ReadDecimal(""), 0);
  EXPECT_EQ(ReadDecimal("-2147483648"), INT32_MIN);
  EXPECT_EQ(ReadDecimal("-99999999999"), INT32_MIN);
}

}  // namespace
}  // namespace kel::channel
