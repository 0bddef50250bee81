// SPDX-License-Identifier: MIT
// kelctl's motor subcommands: `kelctl motor <action> ...`, one library call (or a short sequence)
// each.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "command_table.h"
#include "kel900.h"
#include "output.h"
#include "progress.h"
#include "session.h"

namespace kelctl {
namespace {

constexpr char kMotorUsage[] =
    "motor init | reset|go|jog|stop|abort|pause|continue|home|ready|position <m> | steps <m> <n> | "
    "dir <m> <+|-> | speed <m> <speed> <divisor> <factor> | power <m> <on|off> | "
    "trigger <e0> <e1> <e2> <e3> | trigmask | send <m> <text...>";
constexpr int kDefaultGoTimeoutSeconds = 60;
constexpr auto kReadyPollInterval = std::chrono::milliseconds(50);

bool OkOrFailure(int32_t result) { return result == 1 ? PrintOk() : PrintFailure(); }

// A reading that is -1 on failure.
bool ReadingOrFailure(const char* name, int32_t result) {
  return result == -1 ? PrintFailure() : PrintReading(name, result);
}

// "<action> <m>" for the actions that take only the motor index.
bool ParseMotor(const Arguments& args, int* motor) {
  return args.size() == 2 && ParseInt(args[1], motor);
}

// Starts the move, then polls the ready flag until the chip is ready again.
bool Go(int motor, int timeoutSeconds) {
  if (MotorGo(motor) != 1) return PrintFailure();
  progress::SetLabel("motor " + std::to_string(motor) + " moving to " +
                     std::to_string(MotorGetPosition(motor)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const int32_t ready = MotorGetReadyFlag(motor);
    if (ready == -1) return PrintFailure();
    if (ready == 1) break;
    if (session::StopRequested()) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A motor whose trigger is disabled holds its move: the usual reason for waiting in vain.
      return PrintError(26, "motor " + std::to_string(motor) + " still moving after " +
                                std::to_string(timeoutSeconds) + " s (trigger enabled: " +
                                ((MotorGetTrigMask() & (1 << motor)) != 0 ? "yes" : "no") + ")");
    }
    std::this_thread::sleep_for(kReadyPollInterval);
  }
  return PrintReading("position", MotorGetPosition(motor));
}

Parsed Motor(const Arguments& args) {
  if (args.empty()) return Usage(kMotorUsage);
  const std::string& action = args[0];
  int m = 0;
  if (action == "init")
    return args.size() == 1 ? Run([] { return OkOrFailure(MotorInit()); }) : Usage("motor init");
  if (action == "trigmask") {
    return args.size() == 1 ? Run([] { return PrintReading("trigmask", MotorGetTrigMask()); })
                            : Usage("motor trigmask");
  }
  if (action == "go") {
    int timeoutSeconds = kDefaultGoTimeoutSeconds;
    if (args.size() < 2 || args.size() > 3 || !ParseInt(args[1], &m) ||
        (args.size() == 3 && (!ParseInt(args[2], &timeoutSeconds) || timeoutSeconds <= 0))) {
      return Usage("motor go <m> [timeout-seconds]");
    }
    return Run([m, timeoutSeconds] { return Go(m, timeoutSeconds); });
  }
  if (action == "trigger") {
    int e[4];
    if (args.size() != 5 || !ParseInt(args[1], &e[0]) || !ParseInt(args[2], &e[1]) ||
        !ParseInt(args[3], &e[2]) || !ParseInt(args[4], &e[3])) {
      return Usage("motor trigger <e0> <e1> <e2> <e3>");
    }
    return Run([=] { return OkOrFailure(MotorTrigger(e[0], e[1], e[2], e[3])); });
  }
  if (action == "steps") {
    int n = 0;
    if (args.size() != 3 || !ParseInt(args[1], &m) || !ParseInt(args[2], &n))
      return Usage("motor steps <m> <n>");
    return Run([m, n] { return OkOrFailure(MotorNumberStep(m, n)); });
  }
  if (action == "dir") {
    if (args.size() != 3 || !ParseInt(args[1], &m) || (args[2] != "+" && args[2] != "-")) {
      return Usage("motor dir <m> <+|->");
    }
    const int direction = args[2] == "+" ? 1 : 0;
    return Run([m, direction] { return OkOrFailure(MotorDirection(m, direction)); });
  }
  if (action == "speed") {
    double speed = 0;
    double factor = 0;
    int divisor = 0;
    if (args.size() != 5 || !ParseInt(args[1], &m) || !ParseDouble(args[2], &speed) ||
        !ParseInt(args[3], &divisor) || !ParseDouble(args[4], &factor)) {
      return Usage("motor speed <m> <speed> <divisor> <factor>");
    }
    return Run([=] { return OkOrFailure(MotorSpeed(m, speed, divisor, factor)); });
  }
  if (action == "power") {
    if (args.size() != 3 || !ParseInt(args[1], &m) || (args[2] != "on" && args[2] != "off")) {
      return Usage("motor power <m> <on|off>");
    }
    const bool on = args[2] == "on";
    return Run([m, on] { return OkOrFailure(on ? MotorPowerOn(m) : MotorPowerOff(m)); });
  }
  if (action == "send") {
    if (args.size() < 2 || !ParseInt(args[1], &m)) return Usage("motor send <m> <text...>");
    std::string text;
    for (size_t i = 2; i < args.size(); ++i) text += (i > 2 ? " " : "") + args[i];
    return Run([m, text] { return OkOrFailure(MotorCommand(m, text.c_str())); });
  }

  // The actions that take only the motor index.
  const struct {
    const char* name;
    decltype(&MotorReset) call;  // with the API's calling convention (stdcall on 32-bit Windows)
  } simple[] = {{"reset", MotorReset}, {"jog", MotorJog},     {"stop", MotorStop},
                {"abort", MotorAbort}, {"pause", MotorPause}, {"continue", MotorContinue}};
  for (const auto& s : simple) {
    if (action == s.name) {
      if (!ParseMotor(args, &m)) return Usage(std::string("motor ") + s.name + " <m>");
      const auto call = s.call;
      return Run([call, m] { return OkOrFailure(call(m)); });
    }
  }
  if (action == "home") {
    if (!ParseMotor(args, &m)) return Usage("motor home <m>");
    return Run([m] { return ReadingOrFailure("home", MotorGetHomeFlag(m)); });
  }
  if (action == "ready") {
    if (!ParseMotor(args, &m)) return Usage("motor ready <m>");
    return Run([m] { return ReadingOrFailure("ready", MotorGetReadyFlag(m)); });
  }
  if (action == "position") {
    // MotorGetPosition has no failure result: an index it refuses would read as the unknown
    // position.
    if (!ParseMotor(args, &m) || m < 0 || m > 3) return Usage("motor position <m: 0..3>");
    return Run([m] { return PrintReading("position", MotorGetPosition(m)); });
  }
  return Usage(kMotorUsage);
}

const Registration kMotor({
    {"motor", "motor <action> [args...]",
     "motor chip: init, reset, steps, dir, speed, go, jog, stop, abort, power, trigger, pause, "
     "continue, "
     "trigmask, home, ready, position, send",
     true, Motor},
});

}  // namespace
}  // namespace kelctl
