// SPDX-License-Identifier: MIT
// The receive thread's append rules, on a link record of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/reply_sink.h"
#include "link/serial_link.h"

namespace kel::link {
namespace {

class ReplySinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record.replyFlag = &flag;
    record.replyText = text;
    record.replyCapacity = kReplyCapacity;
    text[0] = '\0';
  }
  void Append(const std::string& bytes) {
    AppendToReplySink(record, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
  }
  SerialLink record{};
  std::atomic<int32_t> flag{0};
  char text[kReplyCapacity + 1];
};

TEST_F(ReplySinkTest, FlagRisesOnlyWithTheChunkHoldingThePrompt) {
  Append("\r\nA=");
  EXPECT_EQ(flag.load(), 0);
  Append("12\r\n");
  EXPECT_EQ(flag.load(), 0);
  Append(">");
  EXPECT_EQ(flag.load(), 1);
  EXPECT_STREQ(text, "\r\nA=12\r\n>");
}

TEST_F(ReplySinkTest, APromptStoredEarlierRaisesTheFlagAtTheNextRead) {
  Append(">");
  flag.store(0);
  Append("x");
  EXPECT_EQ(flag.load(), 1);
}

TEST_F(ReplySinkTest, ANulByteIsDroppedAloneAndTheBytesAfterItKept) {
  Append(
      std::string("A=1\0"
                  "2\0\0>",
                  8));
  EXPECT_STREQ(text, "A=12>");
  EXPECT_EQ(flag.load(), 1);
}

TEST_F(ReplySinkTest, BytesBeyond511AreDroppedAndTheirPromptIgnored) {
  const std::string filler(80, 'x');
  for (int i = 0; i < 7; ++i) Append(filler);  // 560 offered
  EXPECT_EQ(std::strlen(text), 511u);
  Append(">");
  EXPECT_EQ(flag.load(), 0);
  EXPECT_EQ(std::strlen(text), 511u);
}

}  // namespace
}  // namespace kel::link
