// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "channel/command.h"
#include "link/ticks.h"

namespace kel {
namespace {

uint32_t FixedTick() { return 1000; }

struct DeadlineCase {
  int32_t baud;
  uint32_t firstWait;
  uint32_t retryWait;
};

class ReplyDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {
 protected:
  void SetUp() override { link::SetTickSourceForTesting(FixedTick); }
  void TearDown() override { link::SetTickSourceForTesting(nullptr); }
};

TEST_P(ReplyDeadlineTest, ScalesWithTheRequestedRate) {
  const DeadlineCase& c = GetParam();
  EXPECT_EQ(channel::ReplyDeadline(c.baud, 350) - FixedTick(), c.firstWait);
  EXPECT_EQ(channel::ReplyDeadline(c.baud, 200) - FixedTick(), c.retryWait);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ReplyDeadlineTest,
    ::testing::Values(DeadlineCase{300, 3333, 3333}, DeadlineCase{1200, 833, 833},
                      DeadlineCase{2400, 416, 416}, DeadlineCase{4800, 350, 208},
                      DeadlineCase{9600, 350, 200}, DeadlineCase{115200, 350, 200},
                      // no division by zero: rates of 0 or below wait the minimum
                      DeadlineCase{0, 350, 200}, DeadlineCase{-9600, 350, 200},
                      // rates below any line rate wait no longer than 300 baud
                      DeadlineCase{299, 3333, 3333}, DeadlineCase{110, 3333, 3333},
                      DeadlineCase{1, 3333, 3333}),
    [](const auto& info) { return "n" + std::to_string(info.index); });

TEST(Deadlines, CompareAcrossTheTickWrap) {
  const uint32_t nearWrap = 0xFFFFFF00u;
  const uint32_t deadline = nearWrap + 0x200;  // wraps past zero
  EXPECT_FALSE(link::IsPast(nearWrap, deadline));
  EXPECT_FALSE(link::IsPast(0x00000050u, deadline));
  EXPECT_FALSE(link::IsPast(deadline, deadline));
  EXPECT_TRUE(link::IsPast(deadline + 1, deadline));
  EXPECT_EQ(link::MillisecondsUntilPast(nearWrap, deadline), 0x201u);
  EXPECT_EQ(link::MillisecondsUntilPast(deadline + 5, deadline), 0u);
}

}  // namespace
}  // namespace kel
