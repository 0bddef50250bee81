// SPDX-License-Identifier: MIT
// A simulated controller on a pty, and ser2net serving that pty over TCP, raw or with RFC 2217.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "controller/controller.h"
#include "kel900.h"
#include "kelsim/simulator.h"
#include "ser2net_server.h"

namespace kel::testing {

constexpr int kNetworkPort = 7;

class NetworkSetup {
 public:
  NetworkSetup() {
    char dir[] = "/tmp/kel900-net-XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
  }
  ~NetworkSetup() {
    server.Stop();
    sim.Stop();
    if (!dir_.empty()) {
      unlink((dir_ + "/ser2net.yaml").c_str());
      unlink((dir_ + "/ser2net.log").c_str());
      rmdir(dir_.c_str());
    }
  }

  // The simulator and ser2net in front of it; KEL900_COM7 names the network port.
  ::testing::AssertionResult Start(NetworkKind kind) {
    if (dir_.empty() || !sim.Start()) return ::testing::AssertionFailure() << "no simulator";
    tcpPort = FreeTcpPort();
    if (!server.Start(sim.SlavePath(), kind, tcpPort, dir_)) {
      return ::testing::AssertionFailure() << "ser2net did not start: " << server.Log();
    }
    setenv("KEL900_COM7", server.PortName().c_str(), 1);
    return ::testing::AssertionSuccess();
  }
  // The simulator's own TCP server, raw or RFC 2217, with nothing in between.
  ::testing::AssertionResult StartSimulatorServer(NetworkKind kind) {
    std::string error;
    if (!sim.StartTcp("127.0.0.1", 0, kind == NetworkKind::Rfc2217, &error)) {
      return ::testing::AssertionFailure() << "the simulator does not listen: " << error;
    }
    setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
    return ::testing::AssertionSuccess();
  }
  // Only the simulator, on its pty: the local device.
  ::testing::AssertionResult StartLocal() {
    if (!sim.Start()) return ::testing::AssertionFailure() << "no simulator";
    setenv("KEL900_COM7", sim.SlavePath().c_str(), 1);
    return ::testing::AssertionSuccess();
  }
  const std::string& Dir() const { return dir_; }

  kelsim::Simulator sim;
  Ser2net server;
  int tcpPort = 0;

 private:
  std::string dir_;
};

template <typename Call>
long long MillisecondsOf(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Every test starts from the library's load state and leaves no port open.
class NetworkTest : public ::testing::Test {
 protected:
  void TearDown() override { controller::ReturnToLoadState(); }
};

}  // namespace kel::testing
