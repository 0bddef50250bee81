// SPDX-License-Identifier: MIT
// The ledger's property (ledger_property.h) through a loop:// port: the numbered controller is the
// port's script, the real receive thread and transaction run over it, and the clock is the test's
// own, so each seed runs the same way every time and many seeds take seconds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/load_state.h"
#include "integration/ledger_property.h"
#include "kel900.h"
#include "support/virtual_clock.h"
#include "transport/loop/loop.h"

namespace kel::testing {
namespace {

constexpr int kPort = 9;
// Near the tick's wrap, so that the deadlines cross it.
constexpr uint32_t kStart = 0xFFFFFFFFu - 20000u;

class LoopDriver final : public ScheduleDriver, public VirtualClockScript {
 public:
  explicit LoopDriver(uint32_t seed) : schedule_(seed) {}

  void Heard(const std::string& line, uint32_t now, transport::loop::Controller& port) override {
    for (const Piece& piece : schedule_.Heard(line, Since(now)))
      port.Send(piece.bytes, start_ + static_cast<uint32_t>(piece.dueMs));
  }

  NumberedSchedule& Schedule() override { return schedule_; }
  void Pause(int ms) override { VirtualClock::Advance(static_cast<uint32_t>(ms)); }
  int64_t NowMs() override { return Since(VirtualClock::Now()); }
  // An on-time answer is due at once: only the clock's steps of the library's own tick reads.
  int64_t OnTimeBoundMs() override { return 20; }

 private:
  int64_t Since(uint32_t tick) const { return static_cast<int64_t>(tick - start_); }

  NumberedSchedule schedule_;
  const uint32_t start_ = kStart;
};

class LedgerPropertyThroughLoop : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { api::ReturnToLoadState(); }
  void TearDown() override {
    api::ReturnToLoadState();
    transport::loop::InstallScript(nullptr);
    transport::loop::SetCallerReads(true);
    unsetenv("KEL900_COM9");
  }
  void Check(bool callerReads) {
    transport::loop::SetCallerReads(callerReads);
    LoopDriver driver(GetParam());
    transport::loop::InstallScript(&driver);
    setenv("KEL900_COM9", "loop://", 1);
    VirtualClock::Start(kStart);
    ASSERT_EQ(PortOpen(kPort), 1);
    CheckEverySuccessCarriesItsOwnAnswer(driver, GetParam());
    EXPECT_EQ(PortClose(), 1);
    VirtualClock::Stop();
  }
};

// The path of every POSIX port: the transaction's caller reads its own answers.
TEST_P(LedgerPropertyThroughLoop, EverySuccessCarriesItsOwnLinesAnswer) { Check(true); }
INSTANTIATE_TEST_SUITE_P(Seeds, LedgerPropertyThroughLoop, ::testing::Range(1u, 33u));

// The path of every Windows port: the receive thread alone reads.
using LedgerPropertyThroughLoopsReceiveThread = LedgerPropertyThroughLoop;
TEST_P(LedgerPropertyThroughLoopsReceiveThread, EverySuccessCarriesItsOwnLinesAnswer) {
  Check(false);
}
INSTANTIATE_TEST_SUITE_P(Seeds, LedgerPropertyThroughLoopsReceiveThread, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace kel::testing
