// SPDX-License-Identifier: MIT
// The local COM port as Windows names it: ports above 9 (only COM1 to COM9 open by their bare
// names), and the DTR line the library raises at open and drops at close.
#include "windows/windows_test_support.h"

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using LocalPort = SimulatorTest;

TEST_F(LocalPort, APortAboveNineOpensThroughTheDeviceNamespace) {
  if (const std::string reason = NotTheLocalRun(); !reason.empty()) GTEST_SKIP() << reason;
  const int high = SimHighPort();
  if (high <= 9) GTEST_SKIP() << "KEL900_SIM_HIGH_PORT names no port above 9 for the simulator";
  const std::string variable = "KEL900_COM" + std::to_string(high);
  if (!EnvironmentValue(variable.c_str()).empty()) GTEST_SKIP() << variable << " is set";
  ASSERT_EQ(PortOpen(high), 1);
  EXPECT_EQ(KelGetPort(), high);
  sim.ClearLog();
  sim.SetPortInputs('A', 12);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 12);
  EXPECT_EQ(Lines(), (LineList{"PRA"}));
  EXPECT_EQ(PortClose(), 1);
}

// The shim wires the pty's DTR to DSR, so a second handle sees the line the library drives.
TEST_F(LocalPort, DtrRisesAtOpenAndDropsAtClose) {
  if (const std::string reason = NotTheLocalRun(); !reason.empty()) GTEST_SKIP() << reason;
  if (!ModemShimLoaded()) GTEST_SKIP() << "the pty has no modem lines (KEL900_MODEM_SHIM unset)";
  DeviceObserver observer;
  ASSERT_TRUE(observer.Opened());
  DWORD status = 0;
  ASSERT_TRUE(observer.ModemStatus(&status)) << "the shim is loaded but the lines are unreadable";
  EXPECT_EQ(status & MS_DSR_ON, 0u);
  ASSERT_EQ(PortOpen(kSimPort), 1);
  ASSERT_TRUE(observer.ModemStatus(&status));
  EXPECT_NE(status & MS_DSR_ON, 0u);
  EXPECT_EQ(KelCommand("PRA"), 1);
  ASSERT_EQ(PortClose(), 1);
  ASSERT_TRUE(observer.ModemStatus(&status));
  EXPECT_EQ(status & MS_DSR_ON, 0u);
}

}  // namespace
}  // namespace kel::testing
