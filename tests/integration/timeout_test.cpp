// SPDX-License-Identifier: MIT
// Silence, retries, hang-ups and the tick wrap: what the command transaction does when no reply
// comes.
#include <sys/resource.h>

#include <atomic>
#include <chrono>

#include "link/serial_link.h"
#include "link/ticks.h"
#include "platform/platform.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

using Timeouts = SimulatorTest;
using kelsim::Reply;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(Timeouts, ASilentControllerGetsTheCommandACrAndTheCommandAgainThen26) {
  OpenSimPort();
  sim.SetPortInputs('A', 5);
  ASSERT_EQ(KelCommand("PRA"), 1);
  sim.ClearLog();
  sim.SetSilent(true);
  const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
  EXPECT_GE(ms, 950);  // 350 ms, then three retry waits of 200 ms
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_STREQ(KelGetErrorMessage(), "COM port timed out");
  EXPECT_EQ(KelGetValue(), 5);
  EXPECT_EQ(sim.RawReceived(), "PRA\r\rPRA\r");
}

TEST_F(Timeouts, ARetryIsAnsweredWhenTheControllerWakesUp) {
  OpenSimPort();
  sim.SetPortInputs('A', 77);
  sim.ScriptNext(Reply::Silence());
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(Lines(), (LineList{"PRA", "", "PRA"}));
}

TEST_F(Timeouts, RepliesWaitLongerAtSlowRequestedRates) {
  ASSERT_EQ(PortConfigure(kSimPort, 1200), 1);  // 833 ms per wait
  sim.ClearLog();
  sim.SetSilent(true);
  EXPECT_GE(MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); }), 4 * 833);
  EXPECT_EQ(KelGetError(), 26);
}

TEST_F(Timeouts, AWaitForASilentControllerCostsLittleCpu) {
  OpenSimPort();
  sim.SetSilent(true);
  const double before = ProcessCpuSeconds();
  EXPECT_EQ(KelCommand("PRA"), 0);
  // Generous bound: a spinning wait would burn about a whole second here.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.3);
}

std::atomic<uint32_t> gTickOffset{0};
uint32_t TickNearWrap() { return platform::TickCount() + gTickOffset.load(); }

TEST_F(Timeouts, DeadlinesStraddlingTheTickWrapNeitherExpireAtOnceNorNever) {
  OpenSimPort();
  // Put the wrap 500 ms ahead: the first wait's deadline lies beyond it.
  gTickOffset.store(0u - platform::TickCount() - 500u);
  link::SetTickSourceForTesting(TickNearWrap);
  sim.SetSilent(true);
  const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(KelGetError(), 26);
  sim.SetSilent(false);
  gTickOffset.store(0u - platform::TickCount() - 100u);
  EXPECT_EQ(KelCommand("PRA"), 1);
  link::SetTickSourceForTesting(nullptr);
}

TEST_F(Timeouts, AHungUpPortTimesOutWithoutSpinningAndReopensWhenTheDeviceIsBack) {
  OpenSimPort();
  sim.HangUp();
  const double before = ProcessCpuSeconds();
  const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 3000);
  EXPECT_LT(ProcessCpuSeconds() - before, 0.3);
  EXPECT_EQ(PortClose(), 1);
  ASSERT_TRUE(sim.Reconnect());
  ASSERT_EQ(PortOpen(kSimPort), 1);
  sim.SetPortInputs('A', 3);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 3);
}

TEST_F(Timeouts, AReceiverThatFailsAtItsStartLeavesTheLinkOpenButDeaf) {
  for (const link::ReceiverStartFault fault :
       {link::ReceiverStartFault::Event, link::ReceiverStartFault::Mask}) {
    link::SetReceiverStartFaultForTesting(fault);
    ASSERT_EQ(PortOpen(kSimPort), 1);  // open succeeds: the thread ends on its own
    sim.ClearLog();
    EXPECT_EQ(KelCommand("PRA"), 0);
    EXPECT_EQ(KelGetError(), 26);
    EXPECT_EQ(Lines(), (LineList{"PRA", "", "PRA"}));  // writes still go out
    EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(link::CloseLink(), 1); }),
              1000);            // nothing to wait for
    EXPECT_EQ(PortClose(), 1);  // the port settings still held the id
  }
  link::SetReceiverStartFaultForTesting(link::ReceiverStartFault::None);
  ASSERT_EQ(PortOpen(kSimPort), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
}

}  // namespace
}  // namespace kel::testing
