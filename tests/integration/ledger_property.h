// SPDX-License-Identifier: MIT
// The ledger's property, shared by its drivers (a pty of the test's own, a loop:// port): every
// success carries its own line's answer, whatever the controller's timing. The controller numbers
// its answers (a read "R<n>" is answered with n, a write "W<n>" and a CR with a bare prompt) and,
// under a seeded random schedule, answers late (up to 1.5 s, in order), not at all, a byte at a
// time, with chatter between, or twice at once, within the bound the library documents (the copy of
// a write is answered no more than 100 ms later, relative to its line, than the CR before it). A
// driver carries the schedule's bytes at their due times; the schedule and the checks are the same
// for every driver.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kel900.h"

namespace kel::testing {

// Bytes the controller sends, due at a time of the driver's clock (milliseconds).
struct Piece {
  int64_t dueMs;
  std::string bytes;
};

class NumberedSchedule {
 public:
  explicit NumberedSchedule(uint32_t seed) : random_(seed) {}
  void SetFaults(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    faults_ = on;
  }

  // The controller heard `line` at `nowMs`: what it sends, in due order. An answer never overtakes
  // the one before it.
  std::vector<Piece> Heard(const std::string& line, int64_t nowMs) {
    std::lock_guard<std::mutex> hold(lock_);
    received_.insert(line);
    ++linesReceived_;
    const bool copy = line == twoBack_ && oneBack_.empty();  // an empty command's too
    twoBack_ = oneBack_;
    oneBack_ = line;
    Fate fate = Draw(nowMs);
    if (copy)
      fate.lateMs =
          static_cast<int>(std::min<int64_t>(fate.lateMs, lastAnswerTimeMs_ + kCopyGrowthMs));
    std::vector<Piece> pieces;
    if (fate.chatter) pieces.push_back({nowMs, "H"});
    if (fate.lost) {
      lastAnswerTimeMs_ = 1500;
      return pieces;
    }
    std::string reply = "\r\n>";
    if (!line.empty() && line[0] == 'R') reply = "\r\nN=" + line.substr(1) + "\r\n>";
    if (fate.doubled) reply += reply;
    int64_t due = std::max(nowMs + fate.lateMs, lastAnswerDueMs_);
    if (copy)
      due = std::min(due, std::max(nowMs + lastAnswerTimeMs_ + kCopyGrowthMs, lastAnswerDueMs_));
    if (!fate.trickled || copy) {
      pieces.push_back({due, reply});
    } else {
      for (char c : reply) {  // a byte every 30 ms
        pieces.push_back({due, std::string(1, c)});
        due += kTrickleGapMs;
      }
      due -= kTrickleGapMs;
    }
    lastAnswerDueMs_ = due;
    lastAnswerTimeMs_ = due - nowMs;
    return pieces;
  }

  std::set<std::string> Received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  int LinesReceived() {
    std::lock_guard<std::mutex> hold(lock_);
    return linesReceived_;
  }

 private:
  static constexpr int kTrickleGapMs = 30;
  static constexpr int64_t kCopyGrowthMs = 100;
  struct Fate {
    bool lost = false;
    int lateMs = 0;
    bool trickled = false;
    bool chatter = false;
    bool doubled = false;
  };

  Fate Draw(int64_t nowMs) {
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
    // no answer lost or late within the owed lines' bound, nothing still to be sent.
    const bool settled = nowMs - lastIrregularMs_ > 2500 && nowMs >= lastAnswerDueMs_;
    fate.doubled =
        settled && !fate.lost && fate.lateMs == 0 && !fate.trickled && pick(random_) < 20;
    if (fate.lost || fate.lateMs > 0 || fate.trickled) lastIrregularMs_ = nowMs;
    return fate;
  }

  std::mutex lock_;
  std::mt19937 random_;
  bool faults_ = false;
  std::set<std::string> received_;
  int linesReceived_ = 0;
  int64_t lastAnswerDueMs_ = 0;
  int64_t lastIrregularMs_ = 0;
  std::string oneBack_ = "-", twoBack_ = "-";  // the lines heard before this one
  int64_t lastAnswerTimeMs_ = 0;               // from the last line heard to its answer's end
};

// What the checks need of a driver besides its schedule.
class ScheduleDriver {
 public:
  virtual ~ScheduleDriver() = default;
  virtual NumberedSchedule& Schedule() = 0;
  // Lets `ms` of the driver's clock pass with no command under way.
  virtual void Pause(int ms) = 0;
  // The driver's clock, in milliseconds.
  virtual int64_t NowMs() = 0;
  // The longest an on-time answer may take to come back: no retry, no wait for owed answers.
  virtual int64_t OnTimeBoundMs() = 0;
};

// With port `port` open on the driver's controller: 24 commands under the schedule's faults, then
// 5 with every answer on time.
inline void CheckEverySuccessCarriesItsOwnAnswer(ScheduleDriver& driver, uint32_t seed) {
  NumberedSchedule& schedule = driver.Schedule();
  schedule.SetFaults(true);
  std::mt19937 calls(seed * 7919u + 1u);
  int succeeded = 0;
  for (int call = 1; call <= 24; ++call) {
    const bool read = calls() % 3 != 0;
    const std::string text = (read ? "R" : "W") + std::to_string(1000 + call);
    const int32_t valueBefore = KelGetValue();
    if (KelCommand(text.c_str()) != 1) continue;
    ++succeeded;
    if (read) {
      EXPECT_EQ(KelGetValue(), 1000 + call) << text << " took another line's answer";
    } else {
      EXPECT_EQ(KelGetValue(), valueBefore) << text << " took a reading";
      EXPECT_EQ(schedule.Received().count(text), 1u) << text << " succeeded unheard";
    }
  }
  schedule.SetFaults(false);
  // Once the controller answers on time again, commands succeed again, go out once each and take
  // no longer than their answer.
  driver.Pause(2000);  // past every owed line's bound
  const int before = schedule.LinesReceived();
  for (int call = 1; call <= 5; ++call) {
    const std::string text = "R" + std::to_string(2000 + call);
    const int64_t began = driver.NowMs();
    EXPECT_EQ(KelCommand(text.c_str()), 1) << text;
    EXPECT_LT(driver.NowMs() - began, driver.OnTimeBoundMs()) << text;
    EXPECT_EQ(KelGetValue(), 2000 + call);
  }
  driver.Pause(50);
  EXPECT_EQ(schedule.LinesReceived() - before, 5);
  ::testing::Test::RecordProperty("succeeded_under_faults", succeeded);
}

}  // namespace kel::testing
