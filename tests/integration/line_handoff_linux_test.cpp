// SPDX-License-Identifier: MIT
// Between transactions the receive thread reads the port, after a short rest; during a transaction
// the caller reads it. A controller on a pty of the test's own sends a surplus prompt between two
// commands: whoever reads it, it is dropped, never taken as the next command's answer, and it is
// read before long even when no command follows; a late answer owed to a command that timed out
// is read sooner still.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "controller/controller.h"
#include "kel900.h"

namespace kel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 9;

// Answers "R<n>" with n and "S" not at all, and sends a prompt that no line is owed (or a late
// answer) when the test asks.
class SurplusController {
 public:
  SurplusController() {
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    slavePath_ = name;
    close(slave);                                             // the library opens it by name
    watcher_ = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);  // sees the slave's input queue
    thread_ = std::thread([this] { Run(); });
  }
  ~SurplusController() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (watcher_ >= 0) close(watcher_);
    if (master_ >= 0) close(master_);
  }
  const std::string& SlavePath() const { return slavePath_; }
  // Bytes sent to the library that nobody has read yet.
  int Unread() const {
    int count = 0;
    return ioctl(watcher_, FIONREAD, &count) == 0 ? count : -1;
  }
  // True once the prompt waits in the library's input queue, unread (false when it was read
  // before the test saw it there).
  bool SendSurplusPrompt() {
    Write(">");
    const Clock::time_point until = Clock::now() + milliseconds(1000);
    while (Unread() == 0 && Clock::now() < until) std::this_thread::yield();
    return Unread() > 0;
  }

 private:
  void Write(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  void Answer(const std::string& line) {
    if (line == "S") return;
    if (line.empty() || line[0] != 'R') return Write("\r\n>");
    Write("\r\nN=" + line.substr(1) + "\r\n>");
  }

  void Run() {
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0 || (p.revents & POLLIN) == 0) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\r') {
          Answer(line);
          line.clear();
        } else if (buffer[i] != '\n') {
          line += buffer[i];
        }
      }
    }
  }

  int master_ = -1;
  int watcher_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override { controller::ReturnToLoadState(); }
  void TearDown() override {
    controller::ReturnToLoadState();
    unsetenv("KEL900_COM9");
  }
};

class LineHandOff : public HandOffTest, public ::testing::WithParamInterface<int> {};

// The pause between a surplus prompt and the next command: none (the prompt waits in the port
// while the receive thread rests, and the next caller reads it before its line goes out), and
// longer than the rest (the receive thread reads the prompt, and the next caller takes the port
// from it).
TEST_P(LineHandOff, APromptArrivingBetweenCommandsIsNeverTheNextOnesAnswer) {
  SurplusController controller;
  ASSERT_FALSE(controller.SlavePath().empty());
  setenv("KEL900_COM9", controller.SlavePath().c_str(), 1);
  ASSERT_EQ(PortOpen(kPort), 1);
  const int pauseMs = GetParam();
  // Without a pause the prompt must still be unread when the next command starts: a test thread
  // stalled for the whole rest tries again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_EQ(KelCommand("R1"), 1);
    EXPECT_EQ(KelGetValue(), 1);
    if (controller.SendSurplusPrompt() || pauseMs > 0) break;
  }
  if (pauseMs > 0) {
    std::this_thread::sleep_for(milliseconds(pauseMs));
    EXPECT_EQ(controller.Unread(), 0) << "nobody read between the commands";
  }
  EXPECT_EQ(KelCommand("R2"), 1);
  EXPECT_EQ(KelGetValue(), 2);
  EXPECT_EQ(KelCommand("R3"), 1);
  EXPECT_EQ(KelGetValue(), 3);
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pauses, LineHandOff, ::testing::Values(0, 300));

using LateAnswer = HandOffTest;

// After a command that timed out its lines are still owed: the receive thread rests only briefly
// after it, so that a late answer is read (and stamped) close to its arrival, well before the rest
// that follows an answered command ends.
TEST_F(LateAnswer, IsReadSoonAfterACommandThatTimedOut) {
  SurplusController controller;
  ASSERT_FALSE(controller.SlavePath().empty());
  setenv("KEL900_COM9", controller.SlavePath().c_str(), 1);
  ASSERT_EQ(PortOpen(kPort), 1);
  EXPECT_EQ(KelCommand("S"), 0);
  EXPECT_EQ(KelGetError(), 26);
  (void)controller.SendSurplusPrompt();
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(controller.Unread(), 0) << "the late answer waits for the long rest";
  EXPECT_EQ(PortClose(), 1);
}

}  // namespace
}  // namespace kel::testing
