// SPDX-License-Identifier: MIT
// The integration fixture on Windows: the tests link kel900.dll (through its import library) and
// run under Wine; the simulator is the standalone kel900-sim on the Linux side, its pty linked as
// COM7 of the Wine prefix, or named by KEL900_COM7 as a socket:// or rfc2217:// port of ser2net in
// front of it. Knobs go into its control FIFO, the lines it received are read from its log file and
// the model's state from its answers file, all through Wine's Z: drive;
// tests/windows/run_wine_tests.sh sets the environment:
//   KEL900_SIM_CONTROL  the control FIFO   KEL900_SIM_LOG  the log file (--log-file)
//   KEL900_SIM_ERRORS   its stderr, where it reports each control line it does not understand (and
//                       so the sync markers)   KEL900_SIM_ANSWERS  the answers file (--answers)
//   KEL900_TEST_PORT_KIND  local, raw-tcp or rfc2217: what COM7 is (local when unset)
// Each test runs in a process of its own (windows/main.cpp), so it starts from the DLL's load
// state. The simulator outlives the processes: the fixture powers the simulated controller on again
// before each test (a fresh model: ports, converter, KELNET, motor chip with its fault knobs and
// time scale, rate) and sets the reply faults back, and closes the port after it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kel900.h"

namespace kelsim {

// A scripted reply, as the control FIFO spells it.
class Reply {
 public:
  enum class Kind { Bytes, Silence, Model };

  static Reply Bytes(const std::string& raw);
  static Reply Silence() { return Reply(Kind::Silence, "silence"); }
  static Reply Model() { return Reply(Kind::Model, "model"); }
  static Reply Error(char code) { return Reply(Kind::Bytes, std::string("error:") + code); }
  static Reply Value(char port, int value) {
    return Reply(Kind::Bytes, std::string("value:") + port + ":" + std::to_string(value));
  }
  static Reply Prompt() { return Reply(Kind::Bytes, "prompt"); }
  const std::string& Spelling() const { return spelling_; }

  Kind kind;

 private:
  Reply(Kind k, std::string spelling) : kind(k), spelling_(std::move(spelling)) {}
  std::string spelling_;
};

// As the in-process simulator has them (sim/include/kelsim/simulator.h).
struct LoggedLine {
  // When the line arrived, on the simulator's clock: only differences between lines mean anything.
  std::chrono::steady_clock::time_point at;
  std::string text;
};

struct KelnetSelection {
  int address;
  int ic;
  int broadcast;
  bool valid;
};

struct MotorState {
  long long chipPosition;
  bool moving, jogging, powered;
  int stepCount, prescale, rate, secondRate;
  bool directionPositive;
  std::vector<std::string> commands;
  std::vector<int> bytes;
};

}  // namespace kelsim

namespace kel::testing {

constexpr int kSimPort = 7;

class RemoteSimulator {
 public:
  // Applies knob commands (one per line, as in sim/README.md) and returns once the simulator has
  // applied them all; a test failure when it does not within a few seconds.
  void Control(const std::vector<std::string>& commands);

  // Knobs, as the in-process simulator has them.
  void SetPortInputs(char port, int value);
  void SetSilent(bool on);
  void SilenceNextLines(int n);
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetChunking(size_t chunkBytes, std::chrono::milliseconds gap);
  void SetNoise(const std::string& bytesBeforeEachReply);
  void ScriptNext(const kelsim::Reply& reply);
  void ScriptMatching(const std::string& regex, const std::vector<kelsim::Reply>& replies);
  void ClearScripts();
  void SetAdcChannel(int channel, int value12);
  void SetMotorChipPosition(int m, long long position);
  void SetTimeScale(double scale);
  void SetChipNeverReady(bool on);
  void SetChipNeverAcknowledges(bool on);
  void SetChipSlowAcknowledge(std::chrono::milliseconds delay);
  // Unplugs the controller; plugs it in again on a new pty, with the COM7 link re-pointed.
  void HangUp();
  bool Reconnect();
  // The controller at power-on, with no silence, delay, chunking, noise, filler or scripts.
  void PowerOnWithoutFaults();

  // Forgets the lines and bytes received so far.
  void ClearLog();
  std::vector<std::string> Lines() const;  // received since ClearLog, without their CR
  std::vector<kelsim::LoggedLine> Log() const;
  bool WaitForLines(size_t count, std::chrono::milliseconds timeout) const;

  // The model's state, through the answers file.
  std::string RawReceived();  // every byte received since ClearLog
  int ReadPort(char port);    // what PR<port> would answer now
  int PortLatch(char port);
  int PortDirection(char port);
  int BaudRate();  // the controller's own rate (its B command)
  int TriggerMask();
  std::vector<int> PcsaValues();
  kelsim::KelnetSelection Kelnet();
  std::vector<int> KelnetWrites();
  kelsim::MotorState Motor(int m);
  int LineRate();  // the speed the pty is set to, by the library or by ser2net in front of it

 private:
  // Sends the commands and waits until the simulator has applied them; returns those it refused.
  std::vector<std::string> Send(const std::vector<std::string>& commands);
  std::string Query(const std::string& what);
  size_t logMark_ = 0;
};

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.PowerOnWithoutFaults();
    sim.ClearLog();
  }

  void TearDown() override { (void)PortClose(); }

  // Opens COM7 and forgets whatever the simulator saw so far.
  void OpenSimPort() {
    ASSERT_EQ(PortOpen(kSimPort), 1);
    sim.ClearLog();
  }

  std::vector<std::string> Lines() const { return sim.Lines(); }

  RemoteSimulator sim;
};

}  // namespace kel::testing
