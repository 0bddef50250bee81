// SPDX-License-Identifier: MIT
// Network ports that fail: malformed names, refused and unanswered connections, a server whose
// device is taken, a connection that drops, and a server that acknowledges nothing.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "network_fixture.h"

namespace kel::testing {
namespace {

// Drives the library's open, command and close calls against TCP endpoints that fail in different
// ways, and checks the error status and how long each failure took. KEL900_COM7 has to name the
// endpoint before PortOpen is called. Tests that look for a reason in words share one helper,
// which turns KEL900_DEBUG on, captures stderr during the failed open and returns the text to
// search. Small servers built here play peers that never accept or never answer, while the tests
// of a taken device and a dropped connection run ser2net over the simulator.
std::string OpenFailureDebugOutput() {
  setenv("KEL900_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  // EXPECT and not ASSERT: a fatal assertion does not compile in a function that returns a value,
  // and leaving here would also skip the end of the capture.
  EXPECT_EQ(PortOpen(kNetworkPort), 0);
  std::string output = ::testing::internal::GetCapturedStderr();
  unsetenv("KEL900_DEBUG");
  EXPECT_EQ(KelGetError(), 36);
  return output;
}

struct MalformedCase {
  const char* name;
  const char* reason;
};

class MalformedName : public NetworkTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedName, FailsToOpenWithTheReasonAndTriesNothing) {
  setenv("KEL900_COM7", GetParam().name, 1);
  std::string output;
  EXPECT_LT(MillisecondsOf([&] { output = OpenFailureDebugOutput(); }), 300);
  EXPECT_NE(output.find(GetParam().reason), std::string::npos) << output;
}

// Test names may hold only letters, digits and underscores, so the index stands in for the
// address: the first case is n0, the last n5.
INSTANTIATE_TEST_SUITE_P(
    Names, MalformedName,
    ::testing::Values(MalformedCase{"socket://127.0.0.1", "no TCP port"},
                      MalformedCase{"rfc2217://:4000", "no host"},
                      MalformedCase{"socket://127.0.0.1:70000", "out of range"},
                      MalformedCase{"socket://127.0.0.1:4000?logging=debug", "after the TCP port"},
                      MalformedCase{"socket://host$(touch x):1", "unexpected character"},
                      MalformedCase{"telnet://127.0.0.1:23", "unknown scheme"}),
    [](const auto& info) { return "n" + std::to_string(info.index); });

class RefusedConnection : public NetworkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedConnection, FailsAtOnceWithTheSystemsReason) {
  // FreeTcpPort has closed its own socket by the time it returns, so nothing listens on the port
  // and loopback answers the connect with a reset instead of silence.
  setenv("KEL900_COM7",
         (std::string(GetParam()) + "127.0.0.1:" + std::to_string(FreeTcpPort())).c_str(), 1);
  std::string output;
  EXPECT_LT(MillisecondsOf([&] { output = OpenFailureDebugOutput(); }), 2000);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedConnection, ::testing::Values("socket://", "rfc2217://"),
                         [](const auto& info) { return info.index == 0 ? "RawTcp" : "Rfc2217"; });

// A listening socket on a free loopback port; `address` receives where it listens.
int ListenOnLoopback(int backlog, sockaddr_in* address) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  // The port stays zero, so bind lets the kernel pick a free one. getsockname below then writes it
  // back in network byte order, which is why callers apply ntohs.
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address), 0);
  EXPECT_EQ(listen(listener, backlog), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(address), &length), 0);
  return listener;
}

// A listener that never accepts, its queue full: a connect to it gets no answer at all.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in address{};
    // With a backlog of 0 Linux still queues one finished connection. Three fillers are more than
    // that, so the queue is full before the library tries to connect.
    listener_ = ListenOnLoopback(0, &address);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      // Non-blocking, because a connect that meets the full queue would otherwise hold up the
      // constructor.
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Connected at once or still in progress: either way it holds a place in the queue.
      (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~SilentListener() {
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  int port_ = 0;
};

using UnansweredConnection = NetworkTest;

TEST_F(UnansweredConnection, GivesUpAfterTheConnectBound) {
  SilentListener listener;
  setenv("KEL900_COM7", ("socket://127.0.0.1:" + std::to_string(listener.Port())).c_str(), 1);
  const long long took = MillisecondsOf([] { EXPECT_EQ(PortOpen(kNetworkPort), 0); });
  EXPECT_EQ(KelGetError(), 36);
  // The lower limit rules out an immediate refusal, which would also give 0 and 36. The upper one
  // shows that the open does not wait out the kernel's own connection retries, which last more
  // than a minute by default.
  EXPECT_GE(took, 2900);
  EXPECT_LT(took, 15000);
}

class DeviceInUse : public NetworkTest, public ::testing::WithParamInterface<NetworkKind> {};

// ser2net accepts a second client and then tells it that the device is taken: not an open port.
TEST_P(DeviceInUse, IsNotReportedAsOpen) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.Start(GetParam()));
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(setup.tcpPort));
  // The holder has to stay connected until PortOpen has failed. It is first in the listen queue,
  // so ser2net meets it before the library even if it has not accepted it yet when connect
  // returns.
  ASSERT_EQ(connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string output = OpenFailureDebugOutput();
  EXPECT_NE(output.find("in use"), std::string::npos) << output;
  close(holder);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceInUse,
                         ::testing::Values(NetworkKind::RawTcp, NetworkKind::Rfc2217),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

class OpenThroughSer2net : public NetworkTest, public ::testing::WithParamInterface<NetworkKind> {};

// The open's pause counts from the connect, so a raw port's wait for the server's verdict lies
// inside it; the pause is still whole.
TEST_P(OpenThroughSer2net, TakesTheWholePause) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.Start(GetParam()));
  EXPECT_GE(MillisecondsOf([] { EXPECT_EQ(PortOpen(kNetworkPort), 1); }), 300);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenThroughSer2net,
                         ::testing::Values(NetworkKind::RawTcp, NetworkKind::Rfc2217),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// RUSAGE_SELF adds up all threads of the process, so a spinning receive thread counts even while
// the caller sleeps. Seconds are scaled up and microseconds down: 1 s and 250000 us give 1000 +
// 250 = 1250 ms.
double ProcessCpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

class DroppedConnection : public NetworkTest, public ::testing::WithParamInterface<NetworkKind> {};

// As an unplugged device: commands time out after their normal wait, the receive thread sleeps,
// PortClose reports the close, and the port opens again once the server is back.
TEST_P(DroppedConnection, BehavesLikeAnUnpluggedDevice) {
  NetworkSetup setup;
  ASSERT_TRUE(setup.Start(GetParam()));
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
  setup.server.Stop();
  const double before = ProcessCpuMilliseconds();
  EXPECT_GE(MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); }), 300);
  EXPECT_EQ(KelGetError(), 26);
  // Leaves a spinning thread time to show. At full speed it would burn 200 ms here on top of at
  // least 300 ms during the command above, which reaches the limit of 500.
  usleep(200 * 1000);
  EXPECT_LT(ProcessCpuMilliseconds() - before, 500.0)
      << "the receive side spins on the closed socket";
  EXPECT_EQ(PortClose(), 1);
  // Restarts the server alone, on the old port, so the name in KEL900_COM7 still fits and the
  // simulator keeps its pty. setup.Start would pick a new port.
  ASSERT_TRUE(setup.server.Start(setup.sim.SlavePath(), GetParam(), setup.tcpPort, setup.Dir()));
  ASSERT_EQ(PortOpen(kNetworkPort), 1) << setup.server.Log();
  setup.sim.ClearLog();
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(setup.sim.Lines(), std::vector<std::string>{"PRA"});
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DroppedConnection,
                         ::testing::Values(NetworkKind::RawTcp, NetworkKind::Rfc2217),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// A TCP server that takes the connection and whatever is sent, and answers nothing.
class MuteServer {
 public:
  MuteServer() {
    sockaddr_in address{};
    listener_ = ListenOnLoopback(4, &address);
    port_ = ntohs(address.sin_port);
    // The socket already listens at this point, so the kernel queues a client that connects before
    // the thread reaches accept.
    thread_ = std::thread([this] {
      const int client = accept(listener_, nullptr, nullptr);
      char sink[256];
      while (client >= 0 && read(client, sink, sizeof sink) > 0) {
      }
      if (client >= 0) close(client);
    });
  }
  ~MuteServer() {
    // On Linux this wakes a thread blocked in accept, which close alone does not do, and join
    // would then hang. A thread already in read ends when the client closes its side.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

using SilentServer = NetworkTest;

TEST_F(SilentServer, ThatAcknowledgesNothingIsNotAnRfc2217Port) {
  MuteServer server;
  setenv("KEL900_COM7", ("rfc2217://127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
  std::string output;
  const long long took = MillisecondsOf([&] { output = OpenFailureDebugOutput(); });
  // The TCP connect succeeds at once on loopback, so this time is spent waiting for an answer to
  // the option requests.
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 15000);
  EXPECT_NE(output.find("COM-PORT-OPTION"), std::string::npos) << output;
}

}  // namespace
}  // namespace kel::testing
