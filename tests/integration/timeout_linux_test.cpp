// SPDX-License-Identifier: MIT
// The transaction's waits through the library's test hooks: a tick count about to wrap, and a
// receive thread that fails at its start.
#include <atomic>
#include <chrono>

#include "link/serial_link.h"
#include "link/ticks.h"
#include "platform/platform.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

using Timeouts = SimulatorTest;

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
  // The silent command's lines stay owed across the wrap: the next command waits until they are
  // written off, neither at once nor never, and is answered.
  const long long after = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 1); });
  EXPECT_GE(after, 500);
  EXPECT_LT(after, 4000);
  link::SetTickSourceForTesting(nullptr);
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
    // Nothing to wait for beyond the close's own settling pause.
    EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(PortClose(), 1); }), 1300);
  }
  link::SetReceiverStartFaultForTesting(link::ReceiverStartFault::None);
  ASSERT_EQ(PortOpen(kSimPort), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
}

}  // namespace
}  // namespace kel::testing
