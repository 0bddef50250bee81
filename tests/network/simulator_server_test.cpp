// SPDX-License-Identifier: MIT
// The simulator's own TCP server (kel900-sim --tcp, --rfc2217) as the library's network ports see
// it: the line rate an RFC 2217 client sets, one client at a time, unplugging and plugging in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "network_fixture.h"

namespace kel::testing {
namespace {

class SimulatorServer : public NetworkTest, public ::testing::WithParamInterface<NetworkKind> {};

// What a second client reads before the server closes it (empty when it is not closed in 2 s).
std::string SecondClientReads(int tcpPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(tcpPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval bound{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[256];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    if (n < 0) text += "<not closed>";
  }
  close(fd);
  return text;
}

int PortOf(const std::string& slavePath) {
  return static_cast<int>(
      std::strtol(slavePath.substr(slavePath.rfind(':') + 1).c_str(), nullptr, 10));
}

TEST_P(SimulatorServer, CarriesTheRateOnlyWithRfc2217) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.StartSimulatorServer(GetParam()));
  const bool rfc2217 = GetParam() == NetworkKind::Rfc2217;
  EXPECT_EQ(setup.sim.DevicePath(), (rfc2217 ? "rfc2217://" : "socket://") + setup.sim.SlavePath());
  ASSERT_EQ(PortConfigure(kNetworkPort, 57600), 1);
  if (rfc2217) {
    EXPECT_EQ(setup.sim.LineRate(), 57600);
  }
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  EXPECT_EQ(setup.sim.LineRate(), 9600);
  ASSERT_EQ(KelChangeBaudRate(19200), 1);
  EXPECT_EQ(setup.sim.LineRate(), rfc2217 ? 19200 : 9600);
  EXPECT_EQ(setup.sim.BaudRate(), 19200);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(PortClose(), 1);
}

TEST_P(SimulatorServer, RefusesASecondClientAndTakesTheNextOne) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.StartSimulatorServer(GetParam()));
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  EXPECT_EQ(SecondClientReads(PortOf(setup.sim.SlavePath())),
            "kel900-sim: the port is in use by another client\r\n");
  EXPECT_EQ(KelCommand("PRA"), 1);  // the first client is undisturbed
  ASSERT_EQ(PortClose(), 1);
  ASSERT_EQ(PortOpen(kNetworkPort), 1);  // the port is free again
  setup.sim.ClearLog();
  EXPECT_EQ(KelCommand("PWA7"), 1);
  EXPECT_EQ(setup.sim.Lines(), (std::vector<std::string>{"PWA7"}));
  EXPECT_EQ(PortClose(), 1);
}

// A client that has said nothing for the idle limit (10 s) gives its slot to the next one: a host
// that vanished without a FIN holds the only port no longer than that.
TEST(SimulatorServerLimits, ASilentClientGivesItsSlotToTheNext) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.StartSimulatorServer(NetworkKind::RawTcp));
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  const int port = PortOf(setup.sim.SlavePath());
  EXPECT_EQ(SecondClientReads(port), "kel900-sim: the port is in use by another client\r\n");
  EXPECT_EQ(KelCommand("PRA"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  EXPECT_EQ(SecondClientReads(port), "<not closed>");  // taken: it is the client now
  EXPECT_EQ(KelCommand("PRA"), 0);                     // the silent one was let go
  PortClose();
}

// A client that floods lines and never reads: the log keeps the newest lines and counts the rest,
// and the replies it does not take stay bounded (the simulator goes on answering others).
TEST(SimulatorServerLimits, AFloodingClientIsHeldToTheBounds) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.StartSimulatorServer(NetworkKind::RawTcp));
  const int port = PortOf(setup.sim.SlavePath());
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const size_t lines = kelsim::Simulator::kLoggedLines + 5000;
  std::string flood;
  for (size_t i = 0; i < lines; ++i) flood += "PWA1\r";
  std::string endless(size_t{3} * 4096, 'x');  // and a line that never ends
  flood += endless + "\r";
  for (size_t at = 0; at < flood.size();) {
    const ssize_t n = send(fd, flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  ASSERT_TRUE(setup.sim.WaitForLines(lines + 1, std::chrono::seconds(30)));
  EXPECT_EQ(setup.sim.Lines().size(), kelsim::Simulator::kLoggedLines);
  EXPECT_EQ(setup.sim.DroppedLines(), lines + 1 - kelsim::Simulator::kLoggedLines);
  EXPECT_EQ(setup.sim.Lines().back().size(), 4096u);  // the endless line's newest bytes
  close(fd);
}

TEST_P(SimulatorServer, HangUpDropsTheClientAndRefusesUntilReconnect) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.StartSimulatorServer(GetParam()));
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  setup.sim.HangUp();
  EXPECT_EQ(KelCommand("PRA"), 0);
  (void)PortClose();
  EXPECT_EQ(PortOpen(kNetworkPort), 0);  // nothing listens
  ASSERT_TRUE(setup.sim.Reconnect());
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimulatorServer,
                         ::testing::Values(NetworkKind::RawTcp, NetworkKind::Rfc2217),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace kel::testing
