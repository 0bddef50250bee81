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
constexpr int kMotors = 4;

std::atomic<unsigned> gInMotion{0};  // bit m: motor m set going by this kelctl

bool OkOrFailure(int32_t result) { return result == 1 ? PrintOk() : PrintFailure(); }

// A reading that is -1 on failure.
bool ReadingOrFailure(const char* name, int32_t result) {
  return result == -1 ? PrintFailure() : PrintReading(name, result);
}

bool TriggerEnabled(int motor) { return (MotorGetTrigMask() & (1 << motor)) != 0; }

// A refused stop or abort of a motor whose trigger this process's record has disabled: the usual
// case in a kelctl that did not enable it itself.
bool StopFailure(int motor, bool triggerWasEnabled) {
  if (KelGetError() != 43 || triggerWasEnabled) return PrintFailure();
  char message[256];
  KelGetErrorMessageVb(message);
  return PrintError(43, std::string(message) + " (motor " + std::to_string(motor) +
                            "'s trigger is disabled in this kelctl's record, as in every new "
                            "process; `kelctl motor stop-all` enables it and stops every motor)");
}

// Every motor stopped, also those this process never started: all four are paused at once (a
// disabled trigger holds a motor where it is), then each one's trigger is enabled alone for its
// abort, and at the end the triggers of the motors that stopped are enabled again.
bool StopAll() {
  if (MotorTrigger(0, 0, 0, 0) != 1) return PrintFailure();
  std::vector<long long> stopped;
  std::string failures;
  int enables[kMotors] = {0, 0, 0, 0};
  for (int m = 0; m < kMotors; ++m) {
    int only[kMotors] = {0, 0, 0, 0};
    only[m] = 1;
    if (MotorTrigger(only[0], only[1], only[2], only[3]) == 1 && MotorAbort(m) == 1) {
      stopped.push_back(m);
      enables[m] = 1;
      MarkInMotion(m, false);
    } else {
      char message[256];
      KelGetErrorMessageVb(message);
      failures += (failures.empty() ? "" : "; ") + std::string("motor ") + std::to_string(m) +
                  ": error " + std::to_string(KelGetError()) + " " + message;
    }
  }
  // A motor that did not stop stays paused.
  if (MotorTrigger(enables[0], enables[1], enables[2], enables[3]) != 1) return PrintFailure();
  if (!failures.empty()) return PrintError(43, "not every motor stopped: " + failures);
  return PrintFields({{"stopped", stopped}});
}

// Starts the move, then polls the ready flag until the chip is ready again. A stop request (Ctrl-C)
// stops the motor before kelctl goes on or closes the port.
bool Go(int motor, int timeoutSeconds) {
  if (MotorGo(motor) != 1) return PrintFailure();
  MarkInMotion(motor, true);
  progress::SetLabel("motor " + std::to_string(motor) + " moving to " +
                     std::to_string(MotorGetPosition(motor)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const int32_t ready = MotorGetReadyFlag(motor);
    if (ready == -1) return PrintFailure();
    if (ready == 1) break;
    if (session::StopRequested()) {
      const bool stopped = StopMotor(motor);
      if (stopped) MarkInMotion(motor, false);
      // The trigger mask is named: enabling this motor's trigger sent the other three as this
      // process's record has them.
      return stopped ? PrintError(-1, "interrupted: motor " + std::to_string(motor) +
                                          " stopped (trigger mask now " +
                                          std::to_string(MotorGetTrigMask()) + ")")
                     : PrintFailure();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // A motor whose trigger is disabled holds its move: the usual reason for waiting in vain.
      return PrintError(26, "motor " + std::to_string(motor) + " still moving after " +
                                std::to_string(timeoutSeconds) + " s (trigger enabled: " +
                                ((MotorGetTrigMask() & (1 << motor)) != 0 ? "yes" : "no") + ")");
    }
    std::this_thread::sleep_for(kReadyPollInterval);
  }
  MarkInMotion(motor, false);
  return PrintReading("position", MotorGetPosition(motor));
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
      if (ok) gInMotion.store(0);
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
    return Run([m, text] { return OkOrFailure(MotorCommand(m, text.c_str())); });
  }
  if (action == "stop" || action == "abort") {
    if (!motorArgument(2, "motor " + action + " <m: 0..3>")) return refused;
    const auto call = action == "stop" ? MotorStop : MotorAbort;
    return Run([call, m] {
      const bool triggerWasEnabled = TriggerEnabled(m);
      if (call(m) != 1) return StopFailure(m, triggerWasEnabled);
      MarkInMotion(m, false);
      return PrintOk();
    });
  }
  if (action == "jog") {
    if (!motorArgument(2, "motor jog <m: 0..3>")) return refused;
    return Run([m] {
      if (MotorJog(m) != 1) return PrintFailure();
      MarkInMotion(m, true);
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
    return Run([m] { return PrintReading("position", MotorGetPosition(m)); });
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

bool StopMotor(int motor) {
  if (!TriggerEnabled(motor) && MotorContinue(motor) != 1) return false;
  return MotorAbort(motor) == 1;
}

void MarkInMotion(int motor, bool inMotion) {
  if (inMotion) {
    gInMotion.fetch_or(1u << motor);
  } else {
    gInMotion.fetch_and(~(1u << motor));
  }
}

bool AnyMotorInMotion() { return gInMotion.load() != 0; }

void StopMotorsInMotion() {
  for (int m = 0; m < kMotors; ++m) {
    if ((gInMotion.load() & (1u << m)) == 0) continue;
    if (StopMotor(m)) {
      MarkInMotion(m, false);
      PrintFields({{"stopped", static_cast<long long>(m)}});
    } else {
      PrintFailure();
    }
  }
}

}  // namespace kelctl
