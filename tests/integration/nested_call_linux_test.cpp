// SPDX-License-Identifier: MIT
// A signal handler that calls in while a call waits on the same thread: refused like a call from a
// window-message handler, never handed the outer call's answer, and it changes nothing.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using std::chrono::milliseconds;

std::atomic<int32_t> gNestedRead{0};
std::atomic<int32_t> gNestedStatus{0};
std::atomic<int32_t> gNestedConfigure{0};
std::atomic<int32_t> gNestedPause{0};
std::atomic<bool> gHandled{false};

void CallFromHandler(int) {
  gNestedRead = IOPortRead();
  gNestedStatus = KelGetError();
  gNestedConfigure = IOPortConfigure(255);
  gNestedPause = MotorPause(1);
  gHandled = true;
}

class NestedCallFromASignal : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    struct sigaction action {};
    action.sa_handler = CallFromHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
  }
  void TearDown() override {
    sigaction(SIGUSR1, &previous_, nullptr);
    SimulatorTest::TearDown();
  }
  struct sigaction previous_ {};
};

TEST_F(NestedCallFromASignal, IsRefusedAndChangesNothing) {
  sim.SetPortInputs('A', 0x5A);
  sim.SetPortInputs('D', 5);
  OpenSimPort();
  ASSERT_EQ(IOPortConfigure(0), 1);
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  sim.ClearLog();
  sim.SetReplyDelay(milliseconds(200));
  gHandled = false;
  const pthread_t caller = pthread_self();
  std::thread signaller([caller] {
    std::this_thread::sleep_for(milliseconds(80));  // inside the reply wait
    pthread_kill(caller, SIGUSR1);
  });
  EXPECT_EQ(KelCommand("PRD"), 1);
  signaller.join();
  ASSERT_TRUE(gHandled.load());
  EXPECT_EQ(KelGetValue(), 5) << "the outer call keeps its own answer";
  EXPECT_EQ(KelGetError(), -1) << "and its own status";
  EXPECT_EQ(gNestedRead.load(), -1);
  EXPECT_EQ(gNestedStatus.load(), 51);
  EXPECT_EQ(gNestedConfigure.load(), -1);
  EXPECT_EQ(gNestedPause.load(), 0);
  sim.SetReplyDelay(milliseconds(0));
  EXPECT_EQ(Lines(), LineList{"PRD"}) << "the refused calls sent nothing";
  EXPECT_EQ(IOPortRead(), 0x5A) << "the refused configure kept the mask";
  EXPECT_EQ(MotorGetTrigMask(), 15) << "the refused pause kept the enables";
}

}  // namespace
}  // namespace kel::testing
