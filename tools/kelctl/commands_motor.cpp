// SPDX-License-Identifier: MIT
// kelctl's motor subcommands: `kelctl motor <action> ...`, one library call (or a short sequence)
// each.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command_table.h"
#include "kel900.h"
#include "tool_limits.h"
#include "motion.h"
#include "output.h"
#include "progress.h"
#include "session.h"

namespace kelctl {
namespace {

constexpr char kMotorUsage[] =
    "motor init | stop-all | reset|go|jog|stop|abort|pause|continue|home|ready|position <m> | "
    "steps <m> <n> | dir <m> <+|-> | speed <m> <speed> <divisor> <factor> | power <m> <on|off> | "
    "trigger <e0> <e1> <e2> <e3> | trigmask | send <m> <text...>";
constexpr int kDefaultGoTimeoutSeconds = 60;
constexpr auto kReadyPollInterval = std::chrono::milliseconds(50);
constexpr int kMotors = toolcore::kMotors;

bool OkOrFailure(int32_t result) { return result == 1 ? PrintOk() : PrintFailure(); }

// A reading that is -1 on failure.
bool ReadingOrFailure(const char* name, int32_t result) {
  return result == -1 ? PrintFailure() : PrintReading(name, result);
}

bool TriggerEnabled(int motor) { return (MotorGetTrigMask() & (1 << motor)) != 0; }

// A refused abort of a motor whose trigger this process's record has disabled: the usual case in a
// kelctl that did not enable it itself.
bool AbortFailure(int motor, bool triggerWasEnabled) {
  if (KelGetError() != 43 || triggerWasEnabled) return PrintFailure();
  char message[256];
  KelGetErrorMessageVb(message);
  return PrintError(43, std::string(message) + " (motor " + std::to_string(motor) +
                            "'s trigger is disabled in this kelctl's record, as in every new "
                            "process; `kelctl motor stop` enables it and stops the motor)");
}

bool StopResult(const toolcore::MotorStop& stop) {
  if (!stop.ok) return PrintError(stop.code, stop.message);
  Motion().Stopped(stop.motor);
  return PrintOk();
}

// Every motor stopped, also those this process never started (tools/common's stop-all).
bool StopAll() {
  const std::vector<toolcore::MotorStop> stops = toolcore::StopAllMotors();
  std::vector<long long> stopped;
  for (const toolcore::MotorStop& s : stops) {
    if (!s.ok) continue;
    stopped.push_back(s.motor);
    Motion().Stopped(s.motor);
  }
  if (!toolcore::AllStopped(stops))
    return PrintError(43, "not every motor stopped: " + toolcore::DescribeStops(stops));
  return PrintFields({{"stopped", stopped}});
}

// Starts the move, then polls the ready flag until the chip is ready again. A stop request (Ctrl-C)
// stops the motor before kelctl goes on or closes the port.
bool Go(int motor, int timeoutSeconds) {
  if (MotorGo(motor) != 1) return PrintFailure();
  Motion().Started(motor);
  const int32_t target = MotorGetPosition(motor);
  progress::SetLabel("motor " + std::to_string(motor) + " moving" +
                     (target == toolcore::kUnknownPosition ? "" : " to " + std::to_string(target)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const int32_t ready = MotorGetReadyFlag(motor);
    if (ready == -1) {
      const int32_t code = KelGetError();
      char message[256];
      KelGetErrorMessageVb(message);
      if (!toolcore::NoAnswer(code, message)) return PrintFailure();
      // The motor may still run: one try to stop it, which says what became of it.
      const toolcore::MotorStop stop = toolcore::StopMotor(motor);
      if (stop.ok) Motion().Stopped(motor);
      return PrintError(
          code, std::string(message) + ": the controller stopped answering during " + "motor " +
                    std::to_string(motor) + "'s move; " +
                    (stop.ok ? "motor " + std::to_string(motor) + " stopped"
                             : "it may still be moving (stop: error " + std::to_string(stop.code) +
                                   " " + stop.message + ")"));
    }
    if (ready == 1) break;
    if (session::StopRequested()) {
      const toolcore::MotorStop stop = toolcore::StopMotor(motor);
      if (!stop.ok) return PrintError(stop.code, stop.message);
      Motion().Stopped(motor);
      // The trigger mask is named: enabling this motor's trigger sent the other three as this
      // process's record has them.
      return PrintError(-1, "interrupted: motor " + std::to_string(motor) +
                                " stopped (trigger mask now " + std::to_string(MotorGetTrigMask()) +
                                ")");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // A motor whose trigger is disabled holds its move: the usual reason for waiting in vain.
      return PrintError(26, "motor " + std::to_string(motor) + " still moving after " +
                                std::to_string(timeoutSeconds) + " s (trigger enabled: " +
                                ((MotorGetTrigMask() & (1 << motor)) != 0 ? "yes" : "no") + ")");
    }
    std::this_thread::sleep_for(kReadyPollInterval);
  }
  Motion().Stopped(motor);
  return PrintPosition(MotorGetPosition(motor));
}

Parsed Motor(const Arguments& args) {
  if (args.empty()) return Usage(kMotorUsage);
  const std::string& action = args[0];
  int m = 0;
  Parsed refused;
  // The motor index comes first after the action; each action names its own usage.
  auto motorArgument = [&](size_t count, const std::string& usage) {
    if (args.size() < 2 || (count != 0 && args.size() != count)) {
      refused = Usage(usage);
      return false;
    }
    return ParseIntIn(args[1], "motor", 0, kMotors - 1, usage, &m, &refused);
  };
  if (action == "init")
    return args.size() == 1 ? Run([] {
      const bool ok = MotorInit() == 1;
      if (ok) Motion().Clear();
      return ok ? PrintOk() : PrintFailure();
    })
                            : Usage("motor init");
  if (action == "stop-all") return args.size() == 1 ? Run(StopAll) : Usage("motor stop-all");
  if (action == "trigmask") {
    return args.size() == 1 ? Run([] { return PrintReading("trigmask", MotorGetTrigMask()); })
                            : Usage("motor trigmask");
  }
  if (action == "go") {
    const std::string usage = "motor go <m: 0..3> [timeout-seconds]";
    int timeoutSeconds = kDefaultGoTimeoutSeconds;
    if (args.size() > 3) return Usage(usage);
    if (!motorArgument(0, usage)) return refused;
    if (args.size() == 3 &&
        !ParseIntIn(args[2], "timeout-seconds", 1, 24 * 3600, usage, &timeoutSeconds, &refused))
      return refused;
    return Run([m, timeoutSeconds] { return Go(m, timeoutSeconds); });
  }
  if (action == "trigger") {
    const std::string usage = "motor trigger <e0> <e1> <e2> <e3> (each 0 or 1)";
    int e[kMotors];
    if (args.size() != 5) return Usage(usage);
    for (int i = 0; i < kMotors; ++i) {
      if (!ParseIntIn(args[i + 1], "e" + std::to_string(i), 0, 1, usage, &e[i], &refused))
        return refused;
    }
    return Run([=] { return OkOrFailure(MotorTrigger(e[0], e[1], e[2], e[3])); });
  }
  if (action == "steps") {
    const std::string usage = "motor steps <m: 0..3> <n>";
    int n = 0;
    if (!motorArgument(3, usage)) return refused;
    if (!ParseInt(args[2], &n)) return Refuse(usage, "n must be a decimal number, not " + args[2]);
    return Run([m, n] { return OkOrFailure(MotorNumberStep(m, n)); });
  }
  if (action == "dir") {
    const std::string usage = "motor dir <m: 0..3> <+|->";
    if (!motorArgument(3, usage)) return refused;
    if (args[2] != "+" && args[2] != "-")
      return Refuse(usage, "the direction must be + or -, not " + args[2]);
    const int direction = args[2] == "+" ? 1 : 0;
    return Run([m, direction] { return OkOrFailure(MotorDirection(m, direction)); });
  }
  if (action == "speed") {
    const std::string usage = "motor speed <m: 0..3> <speed> <divisor> <factor>";
    double speed = 0;
    double factor = 0;
    int divisor = 0;
    if (!motorArgument(5, usage)) return refused;
    if (!ParseDouble(args[2], &speed) || !ParseInt(args[3], &divisor) ||
        !ParseDouble(args[4], &factor)) {
      return Refuse(usage, "speed, divisor and factor must be decimal numbers");
    }
    return Run([=] { return OkOrFailure(MotorSpeed(m, speed, divisor, factor)); });
  }
  if (action == "power") {
    const std::string usage = "motor power <m: 0..3> <on|off>";
    if (!motorArgument(3, usage)) return refused;
    if (args[2] != "on" && args[2] != "off")
      return Refuse(usage, "power must be on or off, not " + args[2]);
    const bool on = args[2] == "on";
    return Run([m, on] { return OkOrFailure(on ? MotorPowerOn(m) : MotorPowerOff(m)); });
  }
  if (action == "send") {
    if (!motorArgument(0, "motor send <m: 0..3> <text...>")) return refused;
    std::string text;
    for (size_t i = 2; i < args.size(); ++i) text += (i > 2 ? " " : "") + args[i];
    return Run([m, text] {
      Motion().NoteChipText();  // the text may have set any motor going
      return OkOrFailure(MotorCommand(m, text.c_str()));
    });
  }
  if (action == "stop") {
    // From any state: the trigger is enabled first when this process's record has it disabled.
    if (!motorArgument(2, "motor stop <m: 0..3>")) return refused;
    return Run([m] { return StopResult(toolcore::StopMotor(m)); });
  }
  if (action == "abort") {
    // The library's abort as it is: refused while the trigger is recorded as disabled.
    if (!motorArgument(2, "motor abort <m: 0..3>")) return refused;
    return Run([m] {
      const bool triggerWasEnabled = TriggerEnabled(m);
      if (MotorAbort(m) != 1) return AbortFailure(m, triggerWasEnabled);
      Motion().Stopped(m);
      return PrintOk();
    });
  }
  if (action == "jog") {
    if (!motorArgument(2, "motor jog <m: 0..3>")) return refused;
    return Run([m] {
      if (MotorJog(m) != 1) return PrintFailure();
      Motion().Started(m);
      return PrintOk();
    });
  }

  // The actions that take only the motor index.
  const struct {
    const char* name;
    decltype(&MotorReset) call;  // with the API's calling convention (stdcall on 32-bit Windows)
  } simple[] = {{"reset", MotorReset}, {"pause", MotorPause}, {"continue", MotorContinue}};
  for (const auto& s : simple) {
    if (action == s.name) {
      if (!motorArgument(2, std::string("motor ") + s.name + " <m: 0..3>")) return refused;
      const auto call = s.call;
      return Run([call, m] { return OkOrFailure(call(m)); });
    }
  }
  if (action == "home") {
    if (!motorArgument(2, "motor home <m: 0..3>")) return refused;
    return Run([m] { return ReadingOrFailure("home", MotorGetHomeFlag(m)); });
  }
  if (action == "ready") {
    if (!motorArgument(2, "motor ready <m: 0..3>")) return refused;
    return Run([m] { return ReadingOrFailure("ready", MotorGetReadyFlag(m)); });
  }
  if (action == "position") {
    // MotorGetPosition has no failure result: an index it refuses would read as the unknown
    // position.
    if (!motorArgument(2, "motor position <m: 0..3>")) return refused;
    return Run([m] { return PrintPosition(MotorGetPosition(m)); });
  }
  return Refuse(kMotorUsage, "unknown motor action " + action);
}

const Registration kMotor({
    {"motor", "motor <action> [args...]",
     "motor chip: init, reset, steps, dir, speed, go, jog, stop, abort, stop-all, power, trigger, "
     "pause, continue, trigmask, home, ready, position, send (see Motors below)",
     true, Motor,
     "init stop-all reset go jog stop abort pause continue home ready position steps dir speed "
     "power trigger trigmask send"},
});

}  // namespace

toolcore::MotionRecord& Motion() {
  static toolcore::MotionRecord record;
  return record;
}

void StopMotorsInMotion() {
  if (!Motion().Any()) return;
  const std::vector<toolcore::MotorStop> stops = Motion().StopMoving(true);
  if (toolcore::AllStopped(stops)) {
    std::vector<long long> stopped;
    stopped.reserve(stops.size());
    for (const toolcore::MotorStop& s : stops) stopped.push_back(s.motor);
    PrintFields({{"stopped", stopped}});
  } else {
    PrintError(stops.empty() ? -1 : stops.front().code, toolcore::DescribeStops(stops));
  }
}

}  // namespace kelctl
