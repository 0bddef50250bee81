// SPDX-License-Identifier: MIT
// A server that vanishes without FIN or RST (a cable pulled on the far side of a switch): in a
// child with its own network namespace, nftables drops every packet of the connection. Keepalive
// (10 s idle, then three probes 5 s apart) must end it, the port must behave as an unplugged
// device, and it must open again once the server is back.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "namespaces.h"
#include "network_fixture.h"

namespace kel::testing {
namespace {

constexpr const char* kNft = "/usr/sbin/nft";

// True while a connection to 127.0.0.1:tcpPort from another local port is ESTABLISHED.
bool ConnectionEstablished(int tcpPort) {
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", tcpPort);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "01") return true;
  }
  return false;
}

bool Nft(const std::string& commands) {
  FILE* nft = popen((std::string(kNft) + " -f -").c_str(), "w");
  if (nft == nullptr) return false;
  std::fputs(commands.c_str(), nft);
  return pclose(nft) == 0;
}

// The child's steps; each failure is its own exit status.
int VanishAndRecover() {
  if (unshare(CLONE_NEWNET) != 0) return 201;
  const int control = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq loopback{};
  std::snprintf(loopback.ifr_name, sizeof loopback.ifr_name, "lo");
  loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return 202;
  close(control);
  // ser2net looks its accepter up with AI_ADDRCONFIG, which counts no loopback address: the
  // namespace gets a veth pair of its own with a documentation address. Nothing is sent to it.
  if (std::system("ip link add kel900v0 type veth peer name kel900v1 && "
                  "ip addr add 192.0.2.1/32 dev kel900v0 && ip link set kel900v0 up") != 0)
    return 211;
  NetworkSetup setup;
  if (!setup.Start(NetworkKind::RawTcp)) return 203;
  if (PortOpen(kNetworkPort) != 1 || KelCommand("PRA") != 1) return 204;
  const std::string port = std::to_string(setup.tcpPort);
  if (!Nft("table inet kel900_vanish {\n chain input {\n  type filter hook input priority 0;\n"
           "  tcp dport " +
           port + " drop\n  tcp sport " + port + " drop\n }\n}\n"))
    return 205;
  const auto since = std::chrono::steady_clock::now();
  while (ConnectionEstablished(setup.tcpPort) &&
         std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling the table
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since)
          .count();
  // Keepalive's own bound is 25 s after the last traffic; less than 20 s would be something else.
  if (took < 20 || took >= 45) return static_cast<int>(took);
  if (KelCommand("PRA") != 0 || KelGetError() != 26) return 206;
  if (PortClose() != 1) return 207;
  setup.server.Stop();
  if (!Nft("delete table inet kel900_vanish\n")) return 208;
  if (!setup.server.Start(setup.sim.SlavePath(), NetworkKind::RawTcp, setup.tcpPort, setup.Dir()))
    return 209;
  if (PortOpen(kNetworkPort) != 1 || KelCommand("PRA") != 1 || PortClose() != 1) return 210;
  return 0;
}

TEST(VanishedPeer, KeepaliveEndsTheConnectionAndThePortRecovers) {
  if (geteuid() != 0) GTEST_SKIP() << "namespaces and nftables need root";
  if (access(kNft, X_OK) != 0) GTEST_SKIP() << "nftables is not installed (scripts/setup.sh)";
  if (const std::string why = NamespacesUnavailable(CLONE_NEWNET, false); !why.empty())
    GTEST_SKIP() << why;
  const pid_t child = fork();
  if (child == 0) _exit(VanishAndRecover());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "exit 201-211: a step failed; else the connection lasted this many seconds after the "
         "server vanished";
}

}  // namespace
}  // namespace kel::testing
