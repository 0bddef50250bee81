// SPDX-License-Identifier: MIT
// Silence, retries and hang-ups: what the command transaction does when no reply comes. (The tick
// wrap and a receiver that fails at its start, through the library's test hooks:
// timeout_linux_test.cpp.)
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdlib>
#include <string>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using Timeouts = SimulatorTest;
using kelsim::Reply;

double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto hundredNs = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (hundredNs(kernel) + hundredNs(user)) / 1e7;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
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

TEST_F(Timeouts, AHungUpPortTimesOutWithoutSpinningAndReopensWhenTheDeviceIsBack) {
  // ser2net holds the pty it was started on: a new one would not reach it.
  if (PortKind() != "local") GTEST_SKIP() << "the controller is unplugged only on a local port";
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

}  // namespace
}  // namespace kel::testing
