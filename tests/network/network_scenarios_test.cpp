// SPDX-License-Identifier: MIT
// The integration scenarios of the core, device and motor families through ser2net, raw and with
// RFC 2217: each runs once on the local pty and once through the network port, and the two runs
// must give the same results and put the same lines on the controller's line.
#include <sys/resource.h>
#include <termios.h>

#include <fcntl.h>
#include <functional>
#include <sstream>
#include <vector>

#include "network_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;

// What a scenario's calls returned, with the status and last value after each.
class Record {
 public:
  // The call has already run when Add is entered, as its result is an argument, so KelGetError and
  // KelGetValue here describe the library just after that call.
  void Add(const char* call, long long result) {
    std::ostringstream entry;
    entry << call << " -> " << result << " (status " << KelGetError() << ", value " << KelGetValue()
          << ")";
    entries_.push_back(entry.str());
  }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// #call turns the source text into the entry's label, so a mismatch between two runs names the
// call and its arguments. The call itself is evaluated once.
#define RECORD(record, call) (record).Add(#call, (call))

struct Scenario {
  const char* name;
  // Runs with the port already open and the simulator's log cleared; the simulator is passed in so
  // that a scenario can script replies or read its state.
  std::function<void(Record&, kelsim::Simulator&)> run;
};

// No expected values are written here: the local run supplies them. A scenario must therefore give
// the same record each time it runs. The suites below size themselves with std::size, so a new
// entry is picked up by both.
const Scenario kScenarios[] = {
    {"CoreCommandsAndPortA",
     [](Record& r, kelsim::Simulator&) {
       RECORD(r, KelCommand("PRA"));
       RECORD(r, IOPortConfigure(0x0F));
       RECORD(r, IOPortWrite(5));
       RECORD(r, IOPortRead());
       RECORD(r, KelCommand("PWA3"));
       RECORD(r, KelCommand(""));
     }},
    {"CoreErrorRepliesAndTheRetry",
     [](Record& r, kelsim::Simulator& sim) {
       sim.ScriptNext(Reply::Error('4'));
       RECORD(r, KelCommand("PRZ"));
       sim.SilenceNextLines(1);
       RECORD(r, KelCommand("PRA"));
       RECORD(r, KelCommand("PRA"));
     }},
    {"CoreChunkedRepliesWithNoise",
     [](Record& r, kelsim::Simulator& sim) {
       sim.SetChunking(3, std::chrono::milliseconds(2));
       // The explicit length 3 is needed: the leading NUL would otherwise end the literal and
       // leave an empty string.
       sim.SetNoise(std::string("\0\r\n", 3));
       RECORD(r, KelCommand("PRA"));
       RECORD(r, KelCommand("PRB"));
     }},
    {"CoreBytes255GoOutAsTheyAre",
     [](Record& r, kelsim::Simulator& sim) {
       // Nine bytes, two of them 255, which is telnet's IAC. With RFC 2217 each must be doubled on
       // the wire and halved again at the far end; a pair sent undoubled would arrive as a single
       // 255.
       sim.ScriptNext(Reply::Bytes(std::string("\r\n\xff\xff=1\r\n>", 9)));
       RECORD(r, KelCommand("PWA\xff\xff"));
       RECORD(r, KelCommand("PRA"));
       // Checked on the raw bytes as well, in both runs: exactly two 255s before the carriage
       // return, neither one nor four.
       EXPECT_NE(sim.RawReceived().find("PWA\xff\xff\r"), std::string::npos);
     }},
    {"CoreRateChanges",
     [](Record& r, kelsim::Simulator& sim) {
       RECORD(r, KelChangeBaudRate(19200));
       RECORD(r, KelCommand("PRA"));
       RECORD(r, KelChangeBaudRate(9600));
       // The simulator's own view of the rate goes into the record like any result, so the two
       // runs must agree on it too.
       RECORD(r, sim.BaudRate());
     }},
    {"DeviceAnalogAndKelnet",
     [](Record& r, kelsim::Simulator& sim) {
       sim.SetAdcChannel(3, 1234);
       RECORD(r, KelAnalog12(3));
       RECORD(r, KelGetAnalogValue());
       RECORD(r, KelAnalog8(3));
       RECORD(r, KelGetAnalogValue());
       RECORD(r, KelInitialize485());
       RECORD(r, KelAddress485(5, 1, 0));
     }},
    {"MotorInitMoveAndQueries",
     [](Record& r, kelsim::Simulator& sim) {
       sim.SetTimeScale(1000);
       RECORD(r, MotorInit());
       RECORD(r, MotorNumberStep(0, 200));
       RECORD(r, MotorDirection(0, 1));
       RECORD(r, MotorPowerOn(0));
       RECORD(r, MotorGo(0));
       // Position and ready flag are read straight after MotorGo and compared exactly, so the move
       // must have reached the same stage in both runs, whatever delay the network adds.
       RECORD(r, MotorGetPosition(0));
       RECORD(r, MotorGetReadyFlag(0));
       RECORD(r, MotorGetHomeFlag(1));
       RECORD(r, MotorStop(0));
       RECORD(r, sim.Motor(0).chipPosition);
     }},
};

struct Outcome {
  std::vector<std::string> results;
  std::vector<std::string> lines;
};

// Uses EXPECT rather than ASSERT because it returns a value; after a failed open the scenario
// still runs and its record shows the failures.
Outcome RunScenario(const Scenario& scenario, NetworkSetup& setup) {
  Outcome outcome;
  EXPECT_EQ(PortOpen(kNetworkPort), 1)
      << "status " << KelGetError() << "; ser2net: " << setup.server.Log();
  // Drops whatever the open put on the line, so that the comparison covers the scenario's own
  // lines.
  setup.sim.ClearLog();
  Record record;
  scenario.run(record, setup.sim);
  outcome.results = record.Entries();
  // Taken before PortClose, so nothing sent by the close is counted.
  outcome.lines = setup.sim.Lines();
  EXPECT_EQ(PortClose(), 1);
  return outcome;
}

using ScenarioCase = std::tuple<NetworkKind, size_t>;

class ThroughSer2net : public NetworkTest, public ::testing::WithParamInterface<ScenarioCase> {};

// Runs `scenario` on the local pty and then through the port that `start` sets up: the results and
// the lines the simulator received must be the same.
template <typename Start>
void ExpectTheLocalPortsOutcome(const Scenario& scenario, Start start) {
  Outcome local;
  {
    // The inner scope stops this simulator before the second run, which gets a fresh one with none
    // of the scripted replies or settings left over.
    NetworkSetup setup;
    ASSERT_TRUE(setup.StartLocal());
    local = RunScenario(scenario, setup);
  }
  // The library's state outlives the setup, and each entry records status and last value, so
  // leftovers of the local run would show up as differences.
  controller::ReturnToLoadState();
  NetworkSetup setup;
  ASSERT_TRUE(start(setup));
  const Outcome remote = RunScenario(scenario, setup);
  // Two empty logs would compare equal and prove nothing.
  EXPECT_FALSE(local.lines.empty());
  EXPECT_EQ(remote.results, local.results);
  EXPECT_EQ(remote.lines, local.lines);
}

TEST_P(ThroughSer2net, GivesTheResultsAndLinesOfTheLocalPort) {
  const NetworkKind kind = std::get<0>(GetParam());
  const size_t index = std::get<1>(GetParam());
  ExpectTheLocalPortsOutcome(kScenarios[index], [&](NetworkSetup& s) { return s.Start(kind); });
}

// Two kinds times seven scenarios give 14 tests.
INSTANTIATE_TEST_SUITE_P(Scenarios, ThroughSer2net,
                         ::testing::Combine(::testing::Values(NetworkKind::RawTcp,
                                                              NetworkKind::Rfc2217),
                                            ::testing::Range<size_t>(0, std::size(kScenarios))),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ within the suite, which binds the names in kScenarios as well.
                           return std::string(NameOf(std::get<0>(info.param))) + "_" +
                                  kScenarios[std::get<1>(info.param)].name;
                         });

// With no ser2net in between, a scenario that fails in ThroughSer2net but passes here points to
// ser2net's part in the path.
class ThroughTheSimulatorsServer : public NetworkTest,
                                   public ::testing::WithParamInterface<ScenarioCase> {};

// kel900-sim --tcp and --rfc2217: the simulator serves TCP itself, as a device server would.
TEST_P(ThroughTheSimulatorsServer, GivesTheResultsAndLinesOfTheLocalPort) {
  const NetworkKind kind = std::get<0>(GetParam());
  const size_t index = std::get<1>(GetParam());
  ExpectTheLocalPortsOutcome(kScenarios[index],
                             [&](NetworkSetup& s) { return s.StartSimulatorServer(kind); });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ThroughTheSimulatorsServer,
                         ::testing::Combine(::testing::Values(NetworkKind::RawTcp,
                                                              NetworkKind::Rfc2217),
                                            ::testing::Range<size_t>(0, std::size(kScenarios))),
                         [](const auto& info) {
                           return std::string(NameOf(std::get<0>(info.param))) + "_" +
                                  kScenarios[std::get<1>(info.param)].name;
                         });

// A pty's settings belong to the device, not to one handle, so a second open sees the rate that
// the server set. The result is a B constant, not a number of baud.
speed_t LineSpeedOf(const std::string& slave) {
  const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  const bool read = fd >= 0 && tcgetattr(fd, &tio) == 0;
  if (fd >= 0) close(fd);
  // 0 equals B0, which none of the checks below expects, so a failed read fails the test.
  return read ? cfgetospeed(&tio) : static_cast<speed_t>(0);
}

using LineRate = NetworkTest;

// RFC 2217 carries the rate to the server's device, at open and at every change; a raw port leaves
// the device at the rate the server was configured for.
TEST_F(LineRate, Rfc2217MovesTheDeviceAndRawTcpLeavesIt) {
  {
    NetworkSetup setup;
    ASSERT_TRUE(setup.Start(NetworkKind::Rfc2217));
    // Starts away from 9600, so that finding B9600 after the open shows that the open set it.
    ASSERT_EQ(PortConfigure(kNetworkPort, 57600), 1);
    EXPECT_EQ(LineSpeedOf(setup.sim.SlavePath()), static_cast<speed_t>(B57600));
    ASSERT_EQ(PortOpen(kNetworkPort), 1);
    EXPECT_EQ(LineSpeedOf(setup.sim.SlavePath()), static_cast<speed_t>(B9600));
    ASSERT_EQ(KelChangeBaudRate(19200), 1);
    EXPECT_EQ(LineSpeedOf(setup.sim.SlavePath()), static_cast<speed_t>(B19200));
    EXPECT_EQ(KelCommand("PRA"), 1);
    EXPECT_EQ(PortClose(), 1);
  }
  // Forgets the rate of 19200 before the raw half begins.
  controller::ReturnToLoadState();
  NetworkSetup setup;
  ASSERT_TRUE(setup.Start(NetworkKind::RawTcp));
  ASSERT_EQ(PortOpen(kNetworkPort), 1);
  // Succeeds although the device stays at 9600, because a pty passes bytes whatever speed it is
  // set to.
  ASSERT_EQ(KelChangeBaudRate(19200), 1);
  EXPECT_EQ(LineSpeedOf(setup.sim.SlavePath()), static_cast<speed_t>(B9600));
  EXPECT_EQ(PortClose(), 1);
}

}  // namespace
}  // namespace kel::testing
