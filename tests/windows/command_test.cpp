// SPDX-License-Identifier: MIT
// KelCommand through the DLL against the simulator: framing, refusals, values, error replies, the
// silent controller, and the window messages dispatched while a reply is awaited.
#include "test_support.h"

namespace kelwin {
namespace {

constexpr long kSilentCommandMs =
    350 + 3 * 200;  // the first wait and three retry waits at 9600 baud

struct FramingCase {
  const char* text;
  int result;
  int error;
  std::vector<std::string> sent;  // lines the simulator received
};

TEST_CASE(Commands, CommandFramingAndRefusals) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  const std::string tooLong(63, 'A');
  const std::vector<FramingCase> cases = {
      {"PRA", 1, -1, {"PRA"}},     {"", 1, -1, {""}},       // the empty text sends one CR
      {"\r", 1, -1, {""}},         {"\rPRA", 1, -1, {""}},  // a leading CR goes alone
      {"@abc", 1, -1, {"@"}},                               // '@' goes alone, without CR
      {"help", 0, -1, {}},                                  // refused, nothing sent, status cleared
      {"HELP me", 0, -1, {}},      {"?", 0, -1, {}},
      {"hel", 0, 1, {"hel"}},  // too short to be the keyword: sent, and the controller refuses it
      {tooLong.c_str(), 0, 5, {}},  // does not fit the command line
  };
  for (const FramingCase& c : cases) {
    MarkLog();
    CHECK_EQ(kel.KelCommand(c.text), c.result);
    CHECK_EQ(kel.KelGetError(), c.error);
    // A command that sends nothing is confirmed by the next one arriving alone.
    if (c.sent.empty()) {
      CHECK_EQ(kel.KelCommand("PRA"), 1);
      CHECK_LINES(LinesSinceMark(), {"PRA"});
    } else {
      CHECK_LINES(LinesSinceMark(), c.sent);
    }
  }
  CHECK_EQ(kel.KelCommandvb("PRA"), 1);
}

TEST_CASE(Commands, ReadCommandsSetTheValue) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  SimControl({"inputs A 77"});
  CHECK_EQ(kel.KelCommand("PRA"), 1);
  CHECK_EQ(kel.KelGetValue(), 77);
  CHECK_EQ(kel.KelGetError(), -1);
  CHECK_EQ(std::string(kel.KelGetErrorMessage()), "");

  // A reply without a number leaves the value; 'H' and 'L' are dropped before the number is read.
  SimControl({"next prompt;raw:XY1H2\\r\\n>;raw:\\r\\nXY-7\\r\\n>"});
  CHECK_EQ(kel.KelCommand("PWA1"), 1);
  CHECK_EQ(kel.KelGetValue(), 77);
  CHECK_EQ(kel.KelCommand("PRA"), 1);
  CHECK_EQ(kel.KelGetValue(), 12);
  CHECK_EQ(kel.KelCommand("PRA"), 1);
  CHECK_EQ(kel.KelGetValue(), -7);
}

struct ErrorCase {
  const char* reply;
  int error;
  const char* message;
};

TEST_CASE(Commands, ErrorRepliesStoreTheDeviceError) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  SimControl({"inputs A 5"});
  CHECK_EQ(kel.KelCommand("PRA"), 1);
  const std::vector<ErrorCase> cases = {
      {"error:5", 5, "KEL900-X reports error: Value out of range or syntax error"},
      {"raw:?5>", 5, "KEL900-X reports error: Value out of range or syntax error"},
      {"error:A", 10, "KEL900-X reports error: Port D is always a 4 bit input port"},
      {"error:C", -1, ""},  // a character the library does not know leaves the status cleared
      {"error:a", -1, ""},
  };
  for (const ErrorCase& c : cases) {
    SimControl({std::string("next ") + c.reply});
    CHECK_EQ(kel.KelCommand("PRA"), 0);
    CHECK_EQ(kel.KelGetError(), c.error);
    CHECK_EQ(std::string(kel.KelGetErrorMessage()), c.message);
    CHECK_EQ(kel.KelGetValue(), 5);  // a failed command never changes the value
  }
  // The controller's own refusal of an unknown command.
  CHECK_EQ(kel.KelCommand("XYZ"), 0);
  CHECK_EQ(kel.KelGetError(), 1);
}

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
