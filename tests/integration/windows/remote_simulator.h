// SPDX-License-Identifier: MIT
// The integration fixture on Windows: the tests link kel900.dll (through its import library) and
// run under Wine; the simulator is the standalone kel900-sim on the Linux side, its pty linked as
// COM7 of the Wine prefix, or named by KEL900_COM7 as a socket:// or rfc2217:// port of ser2net in
// front of it. Knobs go into its control FIFO and the lines it received are read from its log file,
// both through Wine's Z: drive; tests/windows/run_wine_tests.sh sets the environment:
//   KEL900_SIM_CONTROL  the control FIFO   KEL900_SIM_LOG  the log file   KEL900_SIM_ERRORS  its
//   stderr, where it reports each control line it does not understand (and so the sync markers)
// The DLL is loaded once per process (Wine fails on repeated reloads), so a test starts from what
// the one before it left: the fixture closes the port and sets the fault knobs back after each
// test.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kel900.h"

namespace kel::testing {

constexpr int kSimPort = 7;

class RemoteSimulator {
 public:
  // Applies knob commands (one per line, as in sim/README.md) and returns once the simulator has
  // applied them all; a test failure when it does not within a few seconds.
  void Control(const std::vector<std::string>& commands);
  void SetPortInputs(char port, int value);
  void ResetFaults();  // no silence, delay, chunking, noise, filler or scripts
  // Forgets the lines received so far (the log file's end is remembered).
  void ClearLog();
  std::vector<std::string> Lines() const;  // received since ClearLog, without their CR

 private:
  size_t logMark_ = 0;
};

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.ResetFaults();
    sim.ClearLog();
  }

  void TearDown() override {
    (void)PortClose();
    sim.ResetFaults();
  }

  // Opens COM7 and forgets whatever the simulator saw so far.
  void OpenSimPort() {
    ASSERT_EQ(PortOpen(kSimPort), 1);
    sim.ClearLog();
  }

  std::vector<std::string> Lines() const { return sim.Lines(); }

  RemoteSimulator sim;
};

}  // namespace kel::testing
