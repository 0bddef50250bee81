// SPDX-License-Identifier: MIT
// Every success carries its own line's answer, whatever the controller's timing: a controller on a
// pty of the test's own numbers its answers (a read "R<n>" is answered with n, a write "W<n>" with
// a bare prompt, a CR with a bare prompt) and, under a seeded random schedule, answers late (up to
// 1.5 s, in order), not at all, a byte at a time, with chatter between, or twice at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "api/load_state.h"
#include "kel900.h"

namespace kel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 9;

// What the controller does with one line.
struct Fate {
  bool lost = false;
  int lateMs = 0;
  bool trickled = false;
  bool chatter = false;
  bool doubled = false;
};

class NumberedController {
 public:
  explicit NumberedController(uint32_t seed) : random_(seed) {
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    slavePath_ = name;
    close(slave);  // the library opens it by name
    thread_ = std::thread([this] { Run(); });
  }
  ~NumberedController() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
  }
  const std::string& SlavePath() const { return slavePath_; }
  void SetFaults(bool on) { faults_ = on; }
  // Every line received so far, in order.
  std::set<std::string> Received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  int LinesReceived() {
    std::lock_guard<std::mutex> hold(lock_);
    return linesReceived_;
  }

 private:
  struct Pending {
    Clock::time_point due;
    std::string bytes;
    bool trickled;
  };

  Fate Draw() {
    Fate fate;
    if (!faults_) return fate;
    std::uniform_int_distribution<int> pick(0, 99);
    const int p = pick(random_);
    if (p < 10)
      fate.lost = true;
    else if (p < 35)
      fate.lateMs = std::uniform_int_distribution<int>(300, 1500)(random_);
    else if (p < 45)
      fate.trickled = true;
    fate.chatter = pick(random_) < 20;
    // An answer repeated at once is surplus only while the library owes no other line an answer:
    // no answer lost or late within the owed lines' bound, nothing queued.
    const bool settled = Clock::now() - lastIrregular_ > milliseconds(2500) && queue_.empty();
    fate.doubled =
        settled && !fate.lost && fate.lateMs == 0 && !fate.trickled && pick(random_) < 20;
    if (fate.lost || fate.lateMs > 0 || fate.trickled) lastIrregular_ = Clock::now();
    return fate;
  }

  void Answer(const std::string& line) {
    const Fate fate = Draw();
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.insert(line);
      ++linesReceived_;
    }
    if (fate.chatter) Write("H");
    if (fate.lost) return;
    std::string reply = "\r\n>";
    if (!line.empty() && line[0] == 'R') reply = "\r\nN=" + line.substr(1) + "\r\n>";
    if (fate.doubled) reply += reply;
    // In order: an answer never overtakes the one before it.
    Clock::time_point due = Clock::now() + milliseconds(fate.lateMs);
    if (!queue_.empty() && queue_.back().due > due) due = queue_.back().due;
    queue_.push_back({due, reply, fate.trickled});
  }

  void Write(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) < 0) return;
  }

  void Run() {
    std::string line;
    while (!stop_) {
      int waitMs = 5;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN) != 0) {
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
      while (!queue_.empty() && queue_.front().due <= Clock::now()) {
        Pending next = queue_.front();
        queue_.pop_front();
        if (!next.trickled) {
          Write(next.bytes);
          continue;
        }
        for (char c : next.bytes) {  // a byte every 30 ms, the line held meanwhile
          Write(std::string(1, c));
          std::this_thread::sleep_for(milliseconds(30));
        }
      }
    }
  }

  std::mt19937 random_;
  int master_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> faults_{false};
  std::mutex lock_;
  std::set<std::string> received_;
  int linesReceived_ = 0;
  std::deque<Pending> queue_;  // the controller thread's own
  Clock::time_point lastIrregular_ = Clock::now();
};

class LedgerProperty : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { api::ReturnToLoadState(); }
  void TearDown() override {
    api::ReturnToLoadState();
    unsetenv("KEL900_COM9");
  }
};

TEST_P(LedgerProperty, EverySuccessCarriesItsOwnLinesAnswer) {
  NumberedController controller(GetParam());
  ASSERT_FALSE(controller.SlavePath().empty());
  setenv("KEL900_COM9", controller.SlavePath().c_str(), 1);
  ASSERT_EQ(PortOpen(kPort), 1);
  controller.SetFaults(true);
  std::mt19937 calls(GetParam() * 7919u + 1u);
  int succeeded = 0;
  for (int call = 1; call <= 24; ++call) {
    const bool read = calls() % 3 != 0;
    const std::string text = (read ? "R" : "W") + std::to_string(1000 + call);
    if (KelCommand(text.c_str()) != 1) continue;
    ++succeeded;
    if (read) {
      EXPECT_EQ(KelGetValue(), 1000 + call) << text << " took another line's answer";
    } else {
      EXPECT_EQ(controller.Received().count(text), 1u) << text << " succeeded unheard";
    }
  }
  controller.SetFaults(false);
  // Once the controller answers on time again, commands succeed again and go out once each.
  std::this_thread::sleep_for(milliseconds(2000));  // past every owed line's bound
  const int before = controller.LinesReceived();
  for (int call = 1; call <= 5; ++call) {
    const std::string text = "R" + std::to_string(2000 + call);
    EXPECT_EQ(KelCommand(text.c_str()), 1) << text;
    EXPECT_EQ(KelGetValue(), 2000 + call);
  }
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(controller.LinesReceived() - before, 5);
  RecordProperty("succeeded_under_faults", succeeded);
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LedgerProperty, ::testing::Range(1u, 9u));

}  // namespace
}  // namespace kel::testing
