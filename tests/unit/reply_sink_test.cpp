// SPDX-License-Identifier: MIT
// The reply sink's ledger: every prompt closes the oldest open line, only the current transaction's
// answers are kept, owed lines are written off past their bound, and nothing but a prompt counts.
#include <gtest/gtest.h>

#include <string>

#include "channel/reply_ledger.h"
#include "link/reply_sink.h"

namespace kel::link {
namespace {

constexpr uint32_t kBound = 1900;

class ReplySinkTest : public ::testing::Test {
 protected:
  void Append(const std::string& bytes, uint32_t now = 0) {
    sink.Append(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                now);
  }
  std::string Answer(int line) {
    char answer[kReplyCapacity + 1];
    return sink.TakeAnswer(line, answer, sizeof answer) ? std::string(answer) : "<open>";
  }
  ReplySink sink;
};

TEST_F(ReplySinkTest, AnAnswerIsTheTextUpToItsPromptInWhateverChunksItCame) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  Append("\r\nA=");
  Append(
      std::string("1\0"
                  "2\r\n",
                  5));
  EXPECT_EQ(sink.AnsweredCount(), 0);
  EXPECT_EQ(Answer(0), "<open>");
  Append(">");
  EXPECT_EQ(sink.AnsweredCount(), 1);
  EXPECT_EQ(Answer(0), "\r\nA=12\r\n>");  // the NUL alone is dropped
}

TEST_F(ReplySinkTest, OnlyPromptsCountAsArrivals) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  for (int i = 0; i < 50; ++i) Append("H\aL\r\n");
  EXPECT_EQ(sink.AnsweredCount(), 0);
}

TEST_F(ReplySinkTest, AnswersOwedToAnEarlierTransactionAreDiscardedInOrder) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  sink.OpenLine(1, 350, kBound);
  sink.OpenLine(2, 550, kBound);  // the earlier command gave up with all three open
  sink.BeginTransaction();
  sink.OpenLine(0, 1000, kBound);
  Append("\r\nA=1\r\n>\r\n>", 1100);
  EXPECT_EQ(sink.AnsweredCount(), 0);
  Append("\r\nA=1\r\n>", 1200);
  EXPECT_EQ(sink.AnsweredCount(), 0);
  Append("\r\nB=2\r\n>", 1300);
  EXPECT_EQ(Answer(0), "\r\nB=2\r\n>");
}

TEST_F(ReplySinkTest, AnOwedLinePastItsBoundIsWrittenOff) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  sink.BeginTransaction();
  sink.OpenLine(0, 5000, kBound);
  Append("\r\nB=2\r\n>", 5010);  // the earlier line has waited 5 s: its answer is lost
  EXPECT_EQ(Answer(0), "\r\nB=2\r\n>");
}

TEST_F(ReplySinkTest, APromptNoLineIsOwedIsSurplusAndDropped) {
  sink.BeginTransaction();
  Append("\r\nA=1\r\n>");  // an answer repeated after its line was closed
  sink.OpenLine(0, 0, kBound);
  EXPECT_EQ(sink.AnsweredCount(), 0);
  Append("\r\nB=2\r\n>");
  EXPECT_EQ(Answer(0), "\r\nB=2\r\n>");
}

TEST_F(ReplySinkTest, EmptyForgetsEveryOwedLine) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  sink.Empty();
  sink.BeginTransaction();
  sink.OpenLine(0, 10, kBound);
  Append("\r\nB=2\r\n>", 20);
  EXPECT_EQ(Answer(0), "\r\nB=2\r\n>");
}

TEST_F(ReplySinkTest, ACancelledLineIsOwedNothing) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  sink.CancelLine(0);
  sink.OpenLine(1, 0, kBound);
  Append(">");
  EXPECT_EQ(Answer(0), "<open>");
  EXPECT_EQ(Answer(1), ">");
}

TEST_F(ReplySinkTest, AnOverlongAnswerKeepsItsPromptAndItsCount) {
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);
  sink.OpenLine(1, 0, kBound);
  Append(std::string(2000, 'x') + ">");
  const std::string first = Answer(0);
  EXPECT_EQ(first.size(), static_cast<size_t>(kReplyCapacity));
  EXPECT_EQ(first.back(), '>');
  Append("\r\n>");
  EXPECT_EQ(Answer(1), "\r\n>");
  char received[kReplyCapacity + 1];
  sink.CopyReceived(received, sizeof received);
  EXPECT_EQ(std::string(received).size(), static_cast<size_t>(kReplyCapacity));
}

TEST_F(ReplySinkTest, MoreOpenLinesThanTheLedgerHoldsWriteOffTheOldest) {
  sink.BeginTransaction();
  for (int i = 0; i < kLedgerEntries; ++i) sink.OpenLine(0, 0, kBound);
  sink.BeginTransaction();
  sink.OpenLine(0, 0, kBound);  // the ledger was full: the oldest owed line goes
  for (int i = 0; i < kLedgerEntries - 1; ++i) Append(">");
  EXPECT_EQ(sink.AnsweredCount(), 0);
  Append("\r\nB=2\r\n>");
  EXPECT_EQ(Answer(0), "\r\nB=2\r\n>");
}

TEST(CommandsOwnAnswer, TheFirstAnswerThatIsNotBareOrTwoBareOnes) {
  struct Case {
    bool answered[3];
    bool bare[3];
    bool commandIsBare;
    int32_t own;
  };
  const Case cases[] = {
      {{true, false, false}, {false, false, false}, false, 0},  // the late first answer
      {{true, true, false}, {true, false, false}, false, 1},    // the CR's, then the copy's
      {{true, false, false}, {true, false, false}, false, -1},  // one bare: maybe the CR's
      {{true, true, false}, {true, true, false}, false, 0},     // two bare: a write carried out
      {{false, true, false}, {false, true, false}, false, -1},
      {{true, false, false}, {true, false, false}, true, 0},  // an empty line's own bare answer
      {{true, true, true}, {true, true, false}, false, 2},
      {{false, false, false}, {false, false, false}, true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel::CommandsOwnAnswer(c.answered, c.bare, c.commandIsBare), c.own)
        << c.answered[0] << c.answered[1] << c.answered[2] << " bare " << c.bare[0] << c.bare[1]
        << c.bare[2];
  }
}

}  // namespace
}  // namespace kel::link
