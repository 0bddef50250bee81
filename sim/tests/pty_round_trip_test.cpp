// SPDX-License-Identifier: MIT
// The simulator served on a real pty: framing, the log, timing faults, and unplugging.
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelsim/simulator.h"
#include "pty_client.h"

namespace kelsim::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.Start()); }
  Simulator sim;
};

std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX] = {};
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST_F(PtyTest, ReadOfPortAComesBackOverTheWire) {
  sim.SetPortInputs('A', 37);
  PtyClient host(sim.SlavePath());
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.Transact("PRA"), "\r\nA=37\r\n>");
  EXPECT_EQ(sim.Lines(), std::vector<std::string>{"PRA"});
}

TEST_F(PtyTest, FramingIgnoresLfAndTakesALoneAt) {
  PtyClient host(sim.SlavePath());
  const std::string bytes = "pwa5\r\n@\r";
  ASSERT_TRUE(host.Send(bytes));
  ASSERT_TRUE(sim.WaitForLines(3, milliseconds(2000)));
  EXPECT_EQ(sim.Lines(), (std::vector<std::string>{"pwa5", "@", ""}));
  EXPECT_EQ(host.ReadReplies(3), "\r\n>\r\n>\r\n>");
  EXPECT_EQ(sim.RawReceived(), bytes);
  EXPECT_EQ(sim.PortLatch('A'), 5);

  sim.ClearLog();
  EXPECT_TRUE(sim.Lines().empty());
  EXPECT_TRUE(sim.RawReceived().empty());
}

TEST_F(PtyTest, LogTimesLinesAsTheyArrive) {
  PtyClient host(sim.SlavePath());
  const auto before = Clock::now();
  host.Transact("PRB");
  const auto log = sim.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(log[0].at, before);
  EXPECT_LE(log[0].at, Clock::now());
}

TEST_F(PtyTest, ReplyDelayHoldsTheAnswerBack) {
  sim.SetReplyDelay(milliseconds(150));
  PtyClient host(sim.SlavePath());
  const auto start = Clock::now();
  EXPECT_EQ(host.Transact("PRD"), "\r\nD=0\r\n>");
  EXPECT_GE(Clock::now() - start, milliseconds(150));
}

TEST_F(PtyTest, ChunkedReplyArrivesInPiecesWithGaps) {
  sim.SetChunking(2, milliseconds(40));
  PtyClient host(sim.SlavePath());
  const auto start = Clock::now();
  EXPECT_EQ(host.Transact("PRA"), "\r\nA=0\r\n>");  // 8 bytes: 4 chunks, 3 gaps
  EXPECT_GE(Clock::now() - start, milliseconds(120));
}

TEST_F(PtyTest, LineTimeCarriesEachByteInTenBitTimesBothWays) {
  sim.SetLineTime(true);
  sim.SetPortInputs('A', 37);
  PtyClient host(sim.SlavePath());
  termios tio{};
  ASSERT_EQ(tcgetattr(host.fd(), &tio), 0);
  cfsetispeed(&tio, B1200);
  cfsetospeed(&tio, B1200);
  ASSERT_EQ(tcsetattr(host.fd(), TCSANOW, &tio), 0);
  const auto byteTime = std::chrono::microseconds(10'000'000 / 1200);  // 8.3 ms
  const auto start = Clock::now();
  EXPECT_EQ(host.Transact("PRA"), "\r\nA=37\r\n>");
  const auto took = Clock::now() - start;
  const auto log = sim.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(log[0].at - start, 4 * byteTime) << "heard before \"PRA\\r\" was on the line";
  EXPECT_GE(took, (4 + 9) * byteTime) << "the 9 bytes of the answer took no line time";
  EXPECT_LT(took, 13 * byteTime + milliseconds(1000));
}

TEST_F(PtyTest, SilentControllerLogsButNeitherAnswersNorExecutes) {
  sim.SetSilent(true);
  PtyClient host(sim.SlavePath());
  EXPECT_EQ(host.Transact("PWA9", milliseconds(300)).size(), 0u) << "nothing within the wait";
  EXPECT_EQ(sim.Lines(), std::vector<std::string>{"PWA9"});
  EXPECT_EQ(sim.PortLatch('A'), 0);
}

TEST_F(PtyTest, ScriptedBytesGoOutExactlyAndSkipTheModel) {
  sim.ScriptNext(Reply::Bytes("\r\n?C>"));
  sim.ScriptMatching("PRS", {Reply::Model(), Reply::Error('5')});
  sim.SetNoise("\a");
  PtyClient host(sim.SlavePath());
  EXPECT_EQ(host.Transact("PWA7"), "\a\r\n?C>");
  EXPECT_EQ(sim.PortLatch('A'), 0) << "a scripted reply is not executed";
  EXPECT_EQ(host.Transact("PRS"), "\a\r\nS=0\r\n>");
  EXPECT_EQ(host.Transact("PRS"), "\a\r\n?5\r\n>");
}

TEST(PtyLink, LinkFollowsReconnectAndModelStateSurvivesHangUp) {
  char dir[] = "/tmp/kelsim-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/com1";
  ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);  // an old link is replaced

  Simulator sim;
  ASSERT_TRUE(sim.Start(link));
  EXPECT_EQ(sim.DevicePath(), link);
  EXPECT_EQ(LinkTarget(link), sim.SlavePath());
  {
    PtyClient host(link);
    EXPECT_EQ(host.Transact("PWA42"), "\r\n>");
    sim.HangUp();
    pollfd p{host.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP) << "the host sees the device go away";
  }
  ASSERT_TRUE(sim.Reconnect());
  EXPECT_EQ(LinkTarget(link), sim.SlavePath());
  {
    PtyClient host(link);
    EXPECT_EQ(host.Transact("PCA255"), "\r\n>");
    EXPECT_EQ(host.Transact("PRA"), "\r\nA=42\r\n>");
  }
  sim.Stop();
  EXPECT_EQ(LinkTarget(link), "") << "the link is removed on stop";
  rmdir(dir);
}

TEST(PtyLink, StartRefusesToReplaceAFileThatIsNoLink) {
  char dir[] = "/tmp/kelsim-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/file";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  Simulator sim;
  EXPECT_FALSE(sim.Start(path));
  EXPECT_FALSE(sim.Running());
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(PtyTest, HostClosingItsPortLeavesTheServerIdleAndReopenable) {
  {
    PtyClient host(sim.SlavePath());
    EXPECT_EQ(host.Transact(""), "\r\n>");
  }
  // With no host the server must block, not spin on a hang-up; then serve the next opener.
  const clock_t cpuBefore = clock();
  usleep(200000);
  EXPECT_LT(static_cast<double>(clock() - cpuBefore) / CLOCKS_PER_SEC, 0.1);
  PtyClient again(sim.SlavePath());
  EXPECT_EQ(again.Transact("PRD"), "\r\nD=0\r\n>");
}

}  // namespace
}  // namespace kelsim::testing
