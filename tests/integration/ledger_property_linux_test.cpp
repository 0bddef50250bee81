// SPDX-License-Identifier: MIT
// The ledger's property (ledger_property.h) over a real pty: the numbered controller runs on a
// thread of the test's own at the master's end, on the real clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "controller/controller.h"
#include "integration/ledger_property.h"
#include "kel900.h"

namespace kel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 9;

class PtyDriver final : public ScheduleDriver {
 public:
  explicit PtyDriver(uint32_t seed) : schedule_(seed) {
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    slavePath_ = name;
    close(slave);  // the library opens it by name
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyDriver() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
  }
  const std::string& SlavePath() const { return slavePath_; }

  NumberedSchedule& Schedule() override { return schedule_; }
  void Pause(int ms) override { std::this_thread::sleep_for(milliseconds(ms)); }
  int64_t NowMs() override {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count();
  }
  // Below the first reply wait (350 ms): generous for a pty's round trip, short of any retry.
  int64_t OnTimeBoundMs() override { return 340; }

 private:
  void Run() {
    std::string line;
    std::deque<Piece> queue;  // in due order, as the schedule gives them
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2) > 0 && (p.revents & POLLIN) != 0) {
        char buffer[256];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
          if (buffer[i] == '\r') {
            for (Piece& piece : schedule_.Heard(line, NowMs())) queue.push_back(std::move(piece));
            line.clear();
          } else if (buffer[i] != '\n') {
            line += buffer[i];
          }
        }
      }
      std::string due;
      while (!queue.empty() && queue.front().dueMs <= NowMs()) {
        due += queue.front().bytes;
        queue.pop_front();
      }
      if (!due.empty() && write(master_, due.data(), due.size()) < 0) return;
    }
  }

  NumberedSchedule schedule_;
  const Clock::time_point start_ = Clock::now();
  int master_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class LedgerPropertyOverPty : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { controller::ReturnToLoadState(); }
  void TearDown() override {
    controller::ReturnToLoadState();
    unsetenv("KEL900_COM9");
  }
};

TEST_P(LedgerPropertyOverPty, EverySuccessCarriesItsOwnLinesAnswer) {
  PtyDriver driver(GetParam());
  ASSERT_FALSE(driver.SlavePath().empty());
  setenv("KEL900_COM9", driver.SlavePath().c_str(), 1);
  ASSERT_EQ(PortOpen(kPort), 1);
  CheckEverySuccessCarriesItsOwnAnswer(driver, GetParam());
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LedgerPropertyOverPty, ::testing::Range(1u, 9u));

}  // namespace
}  // namespace kel::testing
