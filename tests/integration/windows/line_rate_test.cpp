// SPDX-License-Identifier: MIT
// KelChangeBaudRate and the rate the simulator's pty runs at (kel900-sim's line-rate query): the
// local port and an RFC 2217 port carry the library's new rate to it; a raw TCP port leaves the pty
// at the rate ser2net was configured for (9600).
#include "windows/windows_test_support.h"

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;

class LineRate : public SimulatorTest {
 protected:
  void SetUp() override {
    kind_ = PortKind();
    if (kind_ != "local" && kind_ != "raw-tcp" && kind_ != "rfc2217") {
      GTEST_SKIP() << "KEL900_TEST_PORT_KIND is not local, raw-tcp or rfc2217";
    }
    SimulatorTest::SetUp();
  }

  // What the pty runs at once the library's line runs at `rate`.
  int DeviceRateFor(int rate) const { return kind_ == "raw-tcp" ? 9600 : rate; }
  int DeviceRate() { return sim.LineRate(); }

 private:
  std::string kind_;
};

TEST_F(LineRate, KelChangeBaudRateMovesTheDeviceWhereThePortCarriesTheRate) {
  OpenSimPort();
  EXPECT_EQ(DeviceRate(), 9600);
  EXPECT_EQ(KelChangeBaudRate(9600), 1);  // already the rate: nothing is sent
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(sim.RawReceived(), "");
  EXPECT_EQ(KelChangeBaudRate(19200), 1);
  EXPECT_EQ(Lines(), (LineList{"B19200", ""}));
  EXPECT_EQ(KelGetBaudRate(), 19200);
  EXPECT_EQ(sim.BaudRate(), 19200);  // the controller's side
  EXPECT_EQ(DeviceRate(), DeviceRateFor(19200));
  EXPECT_EQ(KelCommand("PRA"), 1);

  // Refused by the controller: neither end moves.
  sim.ScriptNext(Reply::Error('9'));
  EXPECT_EQ(KelChangeBaudRate(57600), 0);
  EXPECT_EQ(KelGetError(), 9);
  EXPECT_EQ(KelGetBaudRate(), 19200);
  EXPECT_EQ(sim.BaudRate(), 19200);
  EXPECT_EQ(DeviceRate(), DeviceRateFor(19200));
  EXPECT_EQ(KelCommand("PRA"), 1);

  // The requested rate alone decides: with the port closed, the same rate is a success.
  ASSERT_EQ(PortClose(), 1);
  EXPECT_EQ(KelChangeBaudRate(19200), 1);
  EXPECT_EQ(KelGetError(), -1);
}

}  // namespace
}  // namespace kel::testing
