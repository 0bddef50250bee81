// SPDX-License-Identifier: MIT
// A reply wait blocks, but wakes for the calling thread's window messages and dispatches them: a
// thread timer (delivered through DispatchMessage) keeps firing while a silent controller is
// awaited, and messages posted before the call are drained.
#include <windows.h>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using MessageDispatch = SimulatorTest;

int gTimerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++gTimerCalls; }

TEST_F(MessageDispatch, ATimerKeepsFiringAndPostedMessagesAreDrainedDuringAReplyWait) {
  OpenSimPort();
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0));
  gTimerCalls = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, CountTimer);
  ASSERT_NE(timer, 0u);
  sim.SetSilent(true);
  const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
  KillTimer(nullptr, timer);
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_GE(ms, 950 - 4 * 16);  // the whole wait: a message never ends it (16 ms ticks under Wine)
  // About 48 periods pass; WM_TIMER is never queued twice, so many calls mean dispatching all along
  // rather than once at the end.
  EXPECT_GE(gTimerCalls, 10);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_APP, WM_APP, PM_REMOVE));
  sim.SetSilent(false);
  EXPECT_EQ(KelCommand("PRA"), 1);
}

}  // namespace
}  // namespace kel::testing
