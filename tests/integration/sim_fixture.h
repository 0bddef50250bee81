// SPDX-License-Identifier: MIT
// A simulated controller on a fresh pseudo-terminal, reachable by the library as COM7. On Windows
// the tests run against kel900.dll under Wine and reach the standalone kel900-sim instead
// (windows/remote_simulator.h).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kel900.h"

#ifdef _WIN32
#include "windows/remote_simulator.h"
#else
#include <stdlib.h>
#include <unistd.h>

#include "controller/controller.h"
#include "kelsim/simulator.h"

namespace kel::testing {

constexpr int kSimPort = 7;

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from the library's load state, whatever ran before it in this process.
    controller::ReturnToLoadState();
    char dir[] = "/tmp/kel900-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    linkPath_ = dir_ + "/com7";
    ASSERT_TRUE(sim.Start(linkPath_));
    setenv("KEL900_COM7", linkPath_.c_str(), 1);
  }

  void TearDown() override {
    controller::ReturnToLoadState();
    sim.Stop();
    unlink(linkPath_.c_str());
    rmdir(dir_.c_str());
  }

  // Opens COM7 and forgets whatever the simulator saw so far.
  void OpenSimPort() {
    ASSERT_EQ(PortOpen(kSimPort), 1);
    sim.ClearLog();
  }

  std::vector<std::string> Lines() const { return sim.Lines(); }
  const std::string& LinkPath() const { return linkPath_; }

  kelsim::Simulator sim;

 private:
  std::string dir_;
  std::string linkPath_;
};

}  // namespace kel::testing
#endif

namespace kel::testing {

// Milliseconds taken by `call`.
template <typename Call>
long long MillisecondsOf(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

using LineList = std::vector<std::string>;

// What COM7 is in this run: the simulator's pty itself ("local", also when unset, as on Linux), or
// ser2net in front of it ("raw-tcp", "rfc2217"). The Wine test run sets KEL900_TEST_PORT_KIND.
inline std::string PortKind() {
  const char* kind = std::getenv("KEL900_TEST_PORT_KIND");
  return kind != nullptr && *kind != '\0' ? kind : "local";
}

// A readable test name for a parameter: its index and the letters and digits of `text`.
inline std::string NameOf(size_t index, const std::string& text) {
  std::string name = "n" + std::to_string(index) + "_";
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    if (c == '-') name += "minus";
  }
  return name;
}

}  // namespace kel::testing
