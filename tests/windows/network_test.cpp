// SPDX-License-Identifier: MIT
// Network ports through the DLL: the core, device and motor scenarios run on the simulator's COM
// port and again through ser2net (raw TCP and RFC 2217, named by KEL900_COM<n>), with the same
// results and the same lines at the controller; the rate RFC 2217 carries to the device; a refused
// connection; a connection that drops and comes back.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "test_support.h"

namespace kelwin {
namespace {

constexpr NetworkKind kKinds[] = {NetworkKind::RawTcp, NetworkKind::Rfc2217};
constexpr long kConnectBoundMs = 3000;

void RequireNetwork() {
  RequireSimulator();
  if (NetworkPort(NetworkKind::RawTcp) == 0 || NetworkPort(NetworkKind::Rfc2217) == 0) {
    Skip(
        "no ser2net in front of the simulator (run_wine_tests.sh serves it in the runs without the "
        "shim)");
  }
}

// What a scenario's calls returned, with the status and last value after each.
class Record {
 public:
  explicit Record(Library& library) : kel(library) {}
  void Add(const char* call, long long result) {
    std::ostringstream entry;
    entry << call << " -> " << result << " (status " << kel.KelGetError() << ", value "
          << kel.KelGetValue() << ")";
    entries.push_back(entry.str());
  }
  Library& kel;
  std::vector<std::string> entries;
};

#define RECORD(record, call) (record).Add(#call, (record).kel.call)

struct Scenario {
  const char* name;
  std::vector<std::string> knobs;  // set after the open, before the calls
  std::function<void(Record&)> run;
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"CoreCommandsAndPortA",
       {},
       [](Record& r) {
         RECORD(r, KelCommand("PRA"));
         RECORD(r, IOPortConfigure(0x0F));
         RECORD(r, IOPortWrite(5));
         RECORD(r, IOPortRead());
         RECORD(r, KelCommand("PWA3"));
         RECORD(r, KelCommand(""));
       }},
      {"CoreErrorRepliesAndTheRetry",
       {},
       [](Record& r) {
         SimControl({"next error:4"});
         RECORD(r, KelCommand("PRZ"));
         SimControl({"silence 1"});
         RECORD(r, KelCommand("PRA"));
         RECORD(r, KelCommand("PRA"));
       }},
      {"CoreChunkedRepliesWithNoise",
       {"chunk 3 2", "noise \\0\\r\\n"},
       [](Record& r) {
         RECORD(r, KelCommand("PRA"));
         RECORD(r, KelCommand("PRB"));
       }},
      {"CoreBytes255GoOutAsTheyAre",
       {"next raw:\\r\\n\\xff\\xff=1\\r\\n>"},
       [](Record& r) {
         RECORD(r, KelCommand("PWA\xff\xff"));
         RECORD(r, KelCommand("PRA"));
       }},
      {"CoreRateChanges",
       {},
       [](Record& r) {
         RECORD(r, KelChangeBaudRate(19200));
         RECORD(r, KelCommand("PRA"));
         RECORD(r, KelChangeBaudRate(9600));
       }},
      {"DeviceAnalogAndKelnet",
       {"adc 3 1234"},
       [](Record& r) {
         RECORD(r, KelAnalog12(3));
         RECORD(r, KelGetAnalogValue());
         RECORD(r, KelAnalog8(3));
         RECORD(r, KelGetAnalogValue());
         RECORD(r, KelInitialize485());
         RECORD(r, KelAddress485(5, 1, 0));
       }},
      {"MotorInitMoveAndQueries",
       {"time-scale 1000"},
       [](Record& r) {
         RECORD(r, MotorInit());
         RECORD(r, MotorNumberStep(0, 200));
         RECORD(r, MotorDirection(0, 1));
         RECORD(r, MotorPowerOn(0));
         RECORD(r, MotorGo(0));
         RECORD(r, MotorGetPosition(0));
         RECORD(r, MotorGetReadyFlag(0));
         RECORD(r, MotorGetHomeFlag(1));
         RECORD(r, MotorStop(0));
       }},
  };
  return scenarios;
}

struct Outcome {
  std::vector<std::string> results;
  std::vector<std::string> lines;
};

// One run on `port`, with the simulator's knobs, ports and motors back at rest. The runs share one
// load of the DLL: under Wine a third LoadLibrary after two sessions on a COM port in the same
// process faults, so the value the last reply left is brought back to 0 by the last reset command.
Outcome RunScenario(Library& kel, const Scenario& scenario, int port) {
  SimControl({"silent off", "clearscripts", "delay 0", "chunk 0 0", "noise", "overlong 0",
              "inputs A 0", "time-scale 1", "motor-position 0 0", "motor-position 1 0"});
  Outcome outcome;
  if (!CHECK_EQ(kel.PortOpen(port), 1)) return outcome;
  // The controller back at its power-on ports, by its own commands, before the log is marked.
  for (const char* command : {"PCA0", "PCB127", "PCC223", "PWA0", "PWB0", "PWC0", "PCSA0", "PRA"}) {
    CHECK_EQ(kel.KelCommand(command), 1);
  }
  SimControl(scenario.knobs);
  MarkLog();
  Record record(kel);
  scenario.run(record);
  outcome.results = record.entries;
  outcome.lines = LinesSinceMark();
  CHECK_EQ(kel.PortClose(), 1);
  return outcome;
}

std::string DescribeOutcome(const Outcome& outcome) {
  std::string text = Describe(outcome.lines) + " after";
  for (const std::string& result : outcome.results) text += "\n      " + result;
  return text;
}

// Each scenario on the local port first, then through each kind, from the same simulator state.
void RunScenariosOfFamily(const std::string& family) {
  RequireNetwork();
  Library kel;
  for (const Scenario& scenario : Scenarios()) {
    if (std::string(scenario.name).rfind(family, 0) != 0) continue;
    const Outcome local = RunScenario(kel, scenario, SimPort());
    CHECK(!local.lines.empty());
    for (NetworkKind kind : kKinds) {
      const Outcome remote = RunScenario(kel, scenario, NetworkPort(kind));
      if (remote.results != local.results || remote.lines != local.lines) {
        RecordFailure(__FILE__, __LINE__,
                      std::string(scenario.name) + " through " + NameOf(kind) + ": " +
                          DescribeOutcome(remote) +
                          "\n    on the local port: " + DescribeOutcome(local));
      }
    }
  }
}

TEST_CASE(Network, CoreScenariosGiveTheLocalResultsAndLines) { RunScenariosOfFamily("Core"); }
TEST_CASE(Network, DeviceScenariosGiveTheLocalResultsAndLines) { RunScenariosOfFamily("Device"); }
TEST_CASE(Network, MotorScenariosGiveTheLocalResultsAndLines) { RunScenariosOfFamily("Motor"); }

// RFC 2217 carries the rate to the server's device (seen on the pty through a second handle); a raw
// port leaves the device at the rate ser2net was configured for.
TEST_CASE(Network, Rfc2217MovesTheDeviceRateAndRawTcpLeavesIt) {
  RequireNetwork();
  if (!PortObserver(SimPort()).Opened())
    Skip("a second handle on the simulator's port cannot be opened here");
  const struct {
    NetworkKind kind;
    DWORD rateAfterChange;
  } cases[] = {{NetworkKind::Rfc2217, 19200}, {NetworkKind::RawTcp, 9600}};
  for (const auto& c : cases) {
    Library kel;
    ASSERT(kel.PortOpen(NetworkPort(c.kind)) == 1);
    CHECK_EQ(PortObserver(SimPort()).BaudRate(), 9600ul);
    CHECK_EQ(kel.KelChangeBaudRate(19200), 1);
    CHECK_EQ(PortObserver(SimPort()).BaudRate(), c.rateAfterChange);
    CHECK_EQ(kel.KelCommand("PRA"), 1);
    CHECK_EQ(kel.KelChangeBaudRate(9600), 1);
    CHECK_EQ(kel.PortClose(), 1);
  }
}

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeTcpPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(s);
  WSACleanup();
  return port;
}

// A refused connection fails the open with 36 within the connect bound, for both kinds.
TEST_CASE(Network, RefusedConnectionFailsToOpen) {
  RequireNetwork();
  constexpr int kRefusedPort = 10;
  const int tcpPort = FreeTcpPort();
  ASSERT(tcpPort != 0);
  for (const char* scheme : {"socket://", "rfc2217://"}) {
    // The DLL reads KEL900_COM<n> through the same C runtime as this program.
    const std::string setting = "KEL900_COM" + std::to_string(kRefusedPort) + "=" + scheme +
                                "127.0.0.1:" + std::to_string(tcpPort);
    ASSERT(_putenv(setting.c_str()) == 0);
    Library kel;
    int opened = 1;
    const long ms = MillisecondsOf([&] { opened = kel.PortOpen(kRefusedPort); });
    CHECK_EQ(opened, 0);
    CHECK_EQ(kel.KelGetError(), 36);
    CHECK(ms < kConnectBoundMs + 1000);
    CHECK_EQ(kel.KelCommand("PRA"), 0);
    CHECK_EQ(kel.KelGetError(), 25);
  }
}

double ProcessCpuMilliseconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

// As an unplugged device: commands time out after their normal wait, the receive thread sleeps,
// PortClose reports the close, and the port opens again once the server is back.
TEST_CASE(Network, DroppedConnectionBehavesLikeAnUnpluggedDevice) {
  RequireNetwork();
  for (NetworkKind kind : kKinds) {
    Library kel;
    SimControl({"silent off", "clearscripts"});
    ASSERT(kel.PortOpen(NetworkPort(kind)) == 1);
    CHECK_EQ(kel.KelCommand("PRA"), 1);
    Ser2netControl("stop");
    const double before = ProcessCpuMilliseconds();
    int result = 1;
    const long ms = MillisecondsOf([&] { result = kel.KelCommand("PRA"); });
    CHECK_EQ(result, 0);
    CHECK_EQ(kel.KelGetError(), 26);
    CHECK(ms >= 300 - kTickSlackMs);
    Sleep(200);
    const double busy = ProcessCpuMilliseconds() - before;
    if (!CHECK(busy < 500.0))
      std::printf("    %s: %.0f ms of CPU: the receive side spins\n", NameOf(kind), busy);
    CHECK_EQ(kel.PortClose(), 1);
    Ser2netControl("start");
    ASSERT(kel.PortOpen(NetworkPort(kind)) == 1);
    MarkLog();
    CHECK_EQ(kel.KelCommand("PRA"), 1);
    CHECK_LINES(LinesSinceMark(), {"PRA"});
    CHECK_EQ(kel.PortClose(), 1);
  }
}

}  // namespace
}  // namespace kelwin
