// SPDX-License-Identifier: MIT
// The fault layer's choice of answer, its reshaping of reply bytes, and the timing of replies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <string>

#include "fault_layer.h"
#include "output_queue.h"

namespace kelsim {
namespace {

using std::chrono::milliseconds;

std::string Describe(const Reply& r) {
  switch (r.kind) {
    case Reply::Kind::Silence:
      return "silence";
    case Reply::Kind::Model:
      return "model";
    case Reply::Kind::Bytes:
      return "bytes:" + r.bytes;
  }
  return "?";
}

TEST(FaultLayer, SilenceComesFirstThenNextRepliesThenMatchingScripts) {
  FaultLayer f;
  f.ScriptMatching("PR.", {Reply::Bytes("m1")});
  f.ScriptNext(Reply::Bytes("n1"));
  f.SilenceNextLines(1);
  EXPECT_EQ(Describe(f.Choose("PRA")), "silence");
  EXPECT_EQ(Describe(f.Choose("PRA")), "bytes:n1");
  EXPECT_EQ(Describe(f.Choose("PRA")), "bytes:m1");
  EXPECT_EQ(Describe(f.Choose("PRA")), "model") << "the script is used up";

  f.ScriptNext(Reply::Bytes("n2"));
  f.SetSilent(true);
  EXPECT_EQ(Describe(f.Choose("")), "silence");
  f.SetSilent(false);
  EXPECT_EQ(Describe(f.Choose("")), "bytes:n2") << "silent lines do not use up scripts";
}

TEST(FaultLayer, MatchingScriptAnswersOnlyWholeMatchesInOrder) {
  FaultLayer f;
  f.ScriptMatching("PRS", {Reply::Model(), Reply::Error('5')});
  EXPECT_EQ(Describe(f.Choose("PRS")), "model");
  EXPECT_EQ(Describe(f.Choose("PRSX")), "model");
  EXPECT_EQ(Describe(f.Choose("prs")), "model") << "case-sensitive";
  EXPECT_EQ(Describe(f.Choose("PRS")), "bytes:\r\n?5\r\n>");
  EXPECT_EQ(Describe(f.Choose("PRS")), "model");
}

TEST(FaultLayer, BadPatternThrowsAndAddsNothing) {
  FaultLayer f;
  EXPECT_THROW(f.ScriptMatching("(", {Reply::Silence()}), std::regex_error);
  EXPECT_EQ(Describe(f.Choose("(")), "model");
}

TEST(FaultLayer, ClearScriptsDropsBothKinds) {
  FaultLayer f;
  f.ScriptNext(Reply::Silence());
  f.ScriptMatching(".*", {Reply::Silence()});
  f.ClearScripts();
  EXPECT_EQ(Describe(f.Choose("PRA")), "model");
}

TEST(FaultLayer, ShapeAddsFillerBeforeThePromptAndNoiseInFront) {
  FaultLayer f;
  EXPECT_EQ(f.Shape("\r\nA=1\r\n>"), "\r\nA=1\r\n>");
  f.SetOverlong(3);
  EXPECT_EQ(f.Shape("\r\nA=1\r\n>"), "\r\nA=1\r\nxxx>");
  EXPECT_EQ(f.Shape("no prompt"), "no promptxxx");
  f.SetNoise(std::string("\aH\0L", 4));
  EXPECT_EQ(f.Shape(">"), std::string("\aH\0Lxxx>", 8));
}

class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds.data(), O_NONBLOCK), 0); }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  std::string Drain() {
    std::array<char, 256> buffer{};
    const ssize_t n = read(fds[0], buffer.data(), buffer.size());
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : "";
  }
  std::array<int, 2> fds{};
  OutputQueue::Clock::time_point t0 = OutputQueue::Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(OutputQueueTest, DelayAndChunksSetWhenBytesAreDue) {
  OutputQueue q;
  q.Schedule("abcde", t0, milliseconds(5), 2, milliseconds(10));
  EXPECT_EQ(q.WriteDue(fds[1], t0 + milliseconds(4)), OutputQueue::Progress::Waiting);
  EXPECT_EQ(Drain(), "");
  q.WriteDue(fds[1], t0 + milliseconds(5));
  EXPECT_EQ(Drain(), "ab");
  q.WriteDue(fds[1], t0 + milliseconds(15));
  EXPECT_EQ(Drain(), "cd");
  EXPECT_EQ(*q.NextDue(), t0 + milliseconds(25));

  // A reply without delay still waits for the one before it.
  q.Schedule("Z", t0 + milliseconds(16), milliseconds(0), 0, milliseconds(0));
  EXPECT_EQ(q.WriteDue(fds[1], t0 + milliseconds(25)), OutputQueue::Progress::Done);
  EXPECT_EQ(Drain(), "eZ");
}

}  // namespace
}  // namespace kelsim
