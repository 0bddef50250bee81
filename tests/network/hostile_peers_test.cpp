// SPDX-License-Identifier: MIT
// Network peers that attack: an RFC 2217 server that starts a compressed stream nobody asked for,
// one that floods negotiations and stops reading, ones that apply other settings than were asked,
// and a resolver that never answers.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "namespaces.h"
#include "network_fixture.h"

namespace kel::testing {
namespace {

// tests/network/hostile_rfc2217_server.py in one of its modes, on a free port of 127.0.0.1,
// started for one test and stopped by its process id.
class HostileServer {
 public:
  explicit HostileServer(const char* mode) {
    port_ = FreeTcpPort();
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string port = std::to_string(port_);
      execlp("python3", "python3", KEL900_HOSTILE_SERVER, mode, port.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char line[16] = "";
    FILE* stream = fdopen(out[0], "r");
    listening_ = stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr &&
                 std::string(line) == "listening\n";
    if (stream != nullptr) std::fclose(stream);
    setenv("KEL900_COM7", ("rfc2217://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  }
  ~HostileServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool listening_ = false;
};

template <typename Call>
std::string DebugOutputOf(Call&& call) {
  setenv("KEL900_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  call();
  std::string output = ::testing::internal::GetCapturedStderr();
  unsetenv("KEL900_DEBUG");
  return output;
}

using HostileRfc2217Server = NetworkTest;

// libtelnet inflates after the marker alone: those bytes must not reach past the receive chunk.
TEST_F(HostileRfc2217Server, ThatStartsACompressedStreamLosesTheConnection) {
  HostileServer server("compress");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  const std::string output = DebugOutputOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_NE(output.find("COMPRESS2"), std::string::npos) << output;
  EXPECT_NE(output.find("connection closed"), std::string::npos) << output;
  EXPECT_EQ(PortClose(), 1);
}

// libtelnet buffers 16 KB of a subnegotiation and passes the rest on as data: none of it may reach
// a reply.
TEST_F(HostileRfc2217Server, ThatOverflowsASubnegotiationLosesTheConnection) {
  HostileServer server("oversub");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  const std::string output = DebugOutputOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_NE(output.find("telnet protocol"), std::string::npos) << output;
  EXPECT_NE(output.find("connection closed"), std::string::npos) << output;
  EXPECT_EQ(PortClose(), 1);
}

// A peer that streams bytes without a pause holds no wait past its call's bound: the reply wait,
// the receive thread's hand-over and the close's wait for the thread each end in time.
TEST_F(HostileRfc2217Server, ThatStreamsDataHoldsNoCallPastItsBound) {
  HostileServer server("stream");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);  // answered before the stream
  for (int i = 0; i < 3; ++i) {
    const long long ms = MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); });
    EXPECT_LT(ms, 4000) << i;  // about 950 ms, or 52 for a stream that fills the answer
  }
  EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(PortClose(), 1); }), 3000);
}

struct NotAppliedCase {
  const char* mode;
  const char* reason;
};

class SettingNotApplied : public NetworkTest,
                          public ::testing::WithParamInterface<NotAppliedCase> {};

TEST_P(SettingNotApplied, FailsTheOpenWithTheReason) {
  HostileServer server(GetParam().mode);
  ASSERT_TRUE(server.Listening());
  const std::string output = DebugOutputOf([] { EXPECT_EQ(PortOpen(kNetworkPort), 0); });
  EXPECT_EQ(KelGetError(), 36);
  EXPECT_NE(output.find(GetParam().reason), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingNotApplied,
    ::testing::Values(NotAppliedCase{"baud", "the baud rate to 1200, not 9600"},
                      NotAppliedCase{"datasize", "the data size to 7, not 8"},
                      NotAppliedCase{"parity", "the parity to 3, not 1"},
                      NotAppliedCase{"stopsize", "the stop size to 2, not 1"},
                      NotAppliedCase{"control", "the control setting to 3, not 1"}),
    [](const auto& info) { return std::string(info.param.mode); });

// A server that notifies the modem state and then sends nothing more until the client answers
// (as ser2net's next segment waits for the acknowledgement of its notification): the open asks for
// no notifications and answers the one that comes at once, so neither the open nor a reply waits.
TEST_F(HostileRfc2217Server, ThatNotifiesTheModemStateIsAskedForNoneAndAnswered) {
  HostileServer server("notify");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelCommand("M"), 1);
  EXPECT_EQ(KelGetValue(), 1) << "notifications sent, the open's included";
  EXPECT_EQ(PortClose(), 1);
}

// The controller moves to the new rate with "B19200"; a server whose line stays at 9600 leaves
// nothing to talk to, and the change fails as when the controller does not answer at the new rate.
TEST_F(HostileRfc2217Server, ThatKeepsTheOldRateFailsTheRateChange) {
  HostileServer server("rate-change");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  const std::string output = DebugOutputOf([] { EXPECT_EQ(KelChangeBaudRate(19200), 0); });
  EXPECT_NE(output.find("the baud rate to 9600, not 19200"), std::string::npos) << output;
  EXPECT_EQ(PortClose(), 1);
}

// 1.5 million IAC WILL and no more reading: every answer the library owes cannot go out. Each
// export still ends within its own bounds (the command's reply wait, two 2 s answer waits at
// close, the handshake's 2 s at open); only generous limits here.
TEST_F(HostileRfc2217Server, ThatFloodsNegotiationsAndStopsReadingHoldsNoExport) {
  {
    HostileServer server("storm");
    ASSERT_TRUE(server.Listening());
    ASSERT_EQ(PortOpen(kNetworkPort), 1);
    EXPECT_EQ(KelCommand("PRA"), 1);  // answered before the flood
    EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); }), 10000);
    EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); }), 10000);
    EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(PortClose(), 1); }), 10000);
  }
  HostileServer server("storm-open");
  ASSERT_TRUE(server.Listening());
  EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(PortOpen(kNetworkPort), 0); }), 10000);
  EXPECT_EQ(KelGetError(), 36);
}

// In a child with its own network and mount namespaces: /etc/resolv.conf names a nameserver on
// the child's loopback that takes every query and answers none (the system's resolver would wait
// 5 s twice). The open must still end within the 3 s connect bound. The child's exit status
// carries the open's duration in tenths of a second.
TEST(UnansweredResolver, HoldsTheOpenOnlyForTheConnectBound) {
  if (geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  if (const std::string why = NamespacesUnavailable(CLONE_NEWNS | CLONE_NEWNET, true); !why.empty())
    GTEST_SKIP() << why;
  char conf[] = "/tmp/kel900-resolv-XXXXXX";
  const int confFd = mkstemp(conf);
  ASSERT_GE(confFd, 0);
  const char kConf[] = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  ASSERT_EQ(write(confFd, kConf, sizeof kConf - 1), static_cast<ssize_t>(sizeof kConf - 1));
  close(confFd);
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) _exit(201);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(202);
    if (mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) _exit(203);
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::snprintf(loopback.ifr_name, sizeof loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) _exit(204);
    const int nameserver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(nameserver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(205);
    for (const char* scheme : {"socket://", "rfc2217://"}) {
      setenv("KEL900_COM7", (std::string(scheme) + "controller.example:4000").c_str(), 1);
      const long long took = MillisecondsOf([] { (void)PortOpen(kNetworkPort); });
      if (KelGetError() != 36) _exit(206);
      if (took >= 5000 || took < 2900) _exit(static_cast<int>(took / 100));
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  unlink(conf);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "exit 201-206: a namespace step or the status failed; else the open took this many "
         "tenths of a second";
}

}  // namespace
}  // namespace kel::testing
