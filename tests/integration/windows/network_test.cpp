// SPDX-License-Identifier: MIT
// Network ports through Winsock, where they fail: a refused connection, and a connection that drops
// while the port is open (ser2net stopped) and comes back (ser2net started again). ser2net serves
// the simulator's pty as KEL900_COM8 (socket://) and KEL900_COM9 (rfc2217://). These run once, in
// the local run: the other runs reach the simulator through ser2net for every test.
#include "windows/windows_test_support.h"

#include <stdlib.h>

#include <string>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

constexpr int kRawTcpPort = 8;
constexpr int kRfc2217Port = 9;
constexpr int kRefusedPort = 10;
constexpr long long kConnectBoundMs = 3000;

class Network : public SimulatorTest {
 protected:
  void SetUp() override {
    if (const std::string reason = NotTheLocalRun(); !reason.empty()) GTEST_SKIP() << reason;
    SimulatorTest::SetUp();
  }
};

TEST_F(Network, ARefusedConnectionFailsToOpenWithinTheConnectBound) {
  const int tcpPort = FreeTcpPort();
  ASSERT_NE(tcpPort, 0);
  for (const char* scheme : {"socket://", "rfc2217://"}) {
    // The DLL reads KEL900_COM<n> through the same C runtime as this program.
    const std::string setting = "KEL900_COM" + std::to_string(kRefusedPort) + "=" + scheme +
                                "127.0.0.1:" + std::to_string(tcpPort);
    ASSERT_EQ(_putenv(setting.c_str()), 0);
    const long long ms = MillisecondsOf([] { EXPECT_EQ(PortOpen(kRefusedPort), 0); });
    EXPECT_EQ(KelGetError(), 36) << scheme;
    EXPECT_STREQ(KelGetErrorMessage(), "Unable to open COM port");
    EXPECT_LT(ms, kConnectBoundMs + 1000) << scheme;
    EXPECT_EQ(KelCommand("PRA"), 0);
    EXPECT_EQ(KelGetError(), 25);
  }
}

// Starts ser2net again when a test ends with it stopped.
class Ser2netRestart {
 public:
  void Stopped() { stopped_ = true; }
  void Started() { stopped_ = false; }
  ~Ser2netRestart() {
    if (stopped_) Ser2netControl("start");
  }

 private:
  bool stopped_ = false;
};

// As an unplugged device: the command times out after its normal wait without the receive side
// spinning, PortClose reports the close, and the port opens again once the server is back.
TEST_F(Network, ADroppedConnectionIsAnUnpluggedDeviceThatComesBack) {
  if (EnvironmentValue("KEL900_SER2NET_CONTROL").empty() ||
      EnvironmentValue("KEL900_SER2NET_ACK").empty() || EnvironmentValue("KEL900_COM8").empty() ||
      EnvironmentValue("KEL900_COM9").empty()) {
    GTEST_SKIP() << "needs KEL900_COM8, KEL900_COM9, KEL900_SER2NET_CONTROL and KEL900_SER2NET_ACK";
  }
  for (const int port : {kRawTcpPort, kRfc2217Port}) {
    SCOPED_TRACE(EnvironmentValue(("KEL900_COM" + std::to_string(port)).c_str()));
    Ser2netRestart restart;
    ASSERT_EQ(PortOpen(port), 1);
    EXPECT_EQ(KelCommand("PRA"), 1);
    ASSERT_NO_FATAL_FAILURE(Ser2netControl("stop"));
    restart.Stopped();
    const double cpuBefore = ProcessCpuMilliseconds();
    const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
    const double cpu = ProcessCpuMilliseconds() - cpuBefore;
    EXPECT_EQ(KelGetError(), 26);
    EXPECT_GE(ms, 950 - 4 * 16);  // the whole first and retry waits (16 ms ticks under Wine)
    EXPECT_LT(cpu, 500.0) << "the receive side spins on the closed connection";
    EXPECT_EQ(PortClose(), 1);
    ASSERT_NO_FATAL_FAILURE(Ser2netControl("start"));
    restart.Started();
    ASSERT_EQ(PortOpen(port), 1);
    sim.ClearLog();
    EXPECT_EQ(KelCommand("PRA"), 1);
    EXPECT_EQ(Lines(), (LineList{"PRA"}));
    EXPECT_EQ(PortClose(), 1);
  }
}

}  // namespace
}  // namespace kel::testing
