// SPDX-License-Identifier: MIT
// KelCommand through the DLL against the simulator: the silent controller, and the window messages
// dispatched while a reply is awaited. Framing, refusals, values and error replies are the
// integration tests' own (tests/integration/command_test.cpp), run against the DLL under Wine.
#include "test_support.h"

namespace kelwin {
namespace {

constexpr long kSilentCommandMs =
    350 + 3 * 200;  // the first wait and three retry waits at 9600 baud

TEST_CASE(Commands, SilentControllerTimesOutAfterTheRetry) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  SimControl({"silent on"});
  int result = 1;
  const long ms = MillisecondsOf([&] { result = kel.KelCommand("PRA"); });
  SimControl({"silent off"});
  CHECK_EQ(result, 0);
  CHECK_EQ(kel.KelGetError(), 26);
  CHECK_EQ(std::string(kel.KelGetErrorMessage()), "COM port timed out");
  CHECK(ms >= kSilentCommandMs - 4 * kTickSlackMs);
  CHECK(ms < 5000);
  CHECK_LINES(LinesSinceMark(), {"PRA", "", "PRA"});
  CHECK_EQ(kel.KelCommand("PRA"), 1);  // and the link still works
}

int gTimerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++gTimerCalls; }

// The reply wait sleeps, but wakes for the caller's messages and dispatches them: a thread timer
// (delivered through DispatchMessageA) keeps firing during a wait, and posted messages are drained.
TEST_CASE(Commands, RepliesAreAwaitedWhileMessagesAreDispatched) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes sure the thread has a queue
  ASSERT(PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0));
  gTimerCalls = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, CountTimer);
  ASSERT(timer != 0);
  SimControl({"silent on"});
  CHECK_EQ(kel.KelCommand("PRA"), 0);
  SimControl({"silent off"});
  KillTimer(nullptr, timer);
  // About 48 periods pass; WM_TIMER is not queued twice, so many calls mean dispatching all along.
  CHECK(gTimerCalls >= 10);
  CHECK(!PeekMessageA(&message, nullptr, WM_APP, WM_APP, PM_REMOVE));
}

}  // namespace
}  // namespace kelwin
