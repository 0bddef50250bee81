// SPDX-License-Identifier: MIT
// A reply wait blocks, but wakes for the calling thread's window messages and dispatches them: a
// thread timer (delivered through DispatchMessage) keeps firing while a silent controller is
// awaited or a reply trickles in, and messages posted before the call are drained.
#include <windows.h>

#include <chrono>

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
  // The silent command's lines are still owed: the next command waits until they are written off,
  // and is answered.
  EXPECT_EQ(KelCommand("PRA"), 1);
}

// A reply that trickles in ends the wait byte by byte, each time for the port rather than for a
// message: the timer's messages still reach their handler between the bytes.
TEST_F(MessageDispatch, ATimerKeepsFiringWhileAReplyTricklesIn) {
  OpenSimPort();
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  sim.SetChunking(1, std::chrono::milliseconds(20));
  gTimerCalls = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, CountTimer);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(KelCommand("PRA"), 1);
  KillTimer(nullptr, timer);
  sim.SetChunking(0, std::chrono::milliseconds(0));
  // Several bytes, 20 ms apart: a few periods of the timer at the least.
  EXPECT_GE(gTimerCalls, 3);
}

// A handler dispatched by a reply wait that calls in: a call that would talk to the controller is
// refused (51), never handed the outer call's answer; the getters answer from any thread.
int32_t gNestedRead = 0;
int32_t gNestedStatus = 0;
int32_t gNestedChange = 0;
void CALLBACK ReadFromTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  gNestedRead = IOPortRead();
  gNestedStatus = KelGetError();
  gNestedChange = PortClose();
}

TEST_F(MessageDispatch, ACallFromAHandlerDuringAReplyWaitIsRefused) {
  sim.SetPortInputs('A', 17);
  sim.SetPortInputs('D', 5);
  OpenSimPort();
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  sim.SetReplyDelay(std::chrono::milliseconds(150));
  gNestedRead = 0;
  ASSERT_NE(SetTimer(nullptr, 0, 20, ReadFromTimer), 0u);
  EXPECT_EQ(KelCommand("PRD"), 1);
  EXPECT_EQ(KelGetValue(), 5);
  EXPECT_EQ(gNestedRead, -1);
  EXPECT_EQ(gNestedStatus, 51);
  EXPECT_EQ(gNestedChange, 0) << "the port stays open under the outer call";
  sim.SetReplyDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(IOPortRead(), 17);
}

// PortClose waits for the receive thread while it dispatches messages, as a reply wait does: a
// handler that calls in then is refused the same way, and changes nothing.
int32_t gNestedOpen = -99;
int32_t gNestedCommand = -99;
void CALLBACK CallFromClosingTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  gNestedOpen = PortOpen(3);
  gNestedStatus = KelGetError();
  gNestedCommand = KelCommand("PWA9");
}

TEST_F(MessageDispatch, ACallFromAHandlerDuringPortClosesWaitIsRefused) {
  OpenSimPort();
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_EQ(KelCommand("PRA"), 1);
  sim.ClearLog();
  // Due during PortClose's 300 ms pause, which dispatches nothing: the close's wait dispatches it.
  ASSERT_NE(SetTimer(nullptr, 0, 10, CallFromClosingTimer), 0u);
  EXPECT_EQ(PortClose(), 1);
  EXPECT_EQ(gNestedOpen, 0);
  EXPECT_EQ(gNestedStatus, 51);
  EXPECT_EQ(gNestedCommand, 0);
  EXPECT_EQ(KelGetError(), -1) << "the outer call's status is put back";
  EXPECT_EQ(KelGetPort(), kSimPort) << "the refused open changed nothing";
  EXPECT_EQ(Lines(), LineList{});
  EXPECT_EQ(KelCommand("PRA"), 0);
  EXPECT_EQ(KelGetError(), 25) << "the port is closed";
}

}  // namespace
}  // namespace kel::testing
