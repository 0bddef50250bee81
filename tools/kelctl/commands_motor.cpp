// kelctl's motor subcommands: `kelctl motor <action> ...`, one library call (or a short sequence) each.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "command_table.h"
#include "kel900.h"
#include "output.h"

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
bool WithMotor(const Arguments& args, const char* usage, int* motor) {
  return (args.size() == 2 && ParseInt(args[1], motor)) || PrintUsage(usage);
}

// Starts the move, then polls the ready flag until the chip is ready again, showing the time taken.
bool Go(const Arguments& args) {
  constexpr char usage[] = "motor go <m> [timeout-seconds]";
  int motor = 0;
  int timeoutSeconds = kDefaultGoTimeoutSeconds;
  if (args.size() < 2 || args.size() > 3 || !ParseInt(args[1], &motor) ||
      (args.size() == 3 && (!ParseInt(args[2], &timeoutSeconds) || timeoutSeconds <= 0))) {
    return PrintUsage(usage);
  }
  if (MotorGo(motor) != 1) return PrintFailure();
  const bool showProgress = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const int32_t ready = MotorGetReadyFlag(motor);
    if (ready == -1) return PrintFailure();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (showProgress)
      std::fprintf(stderr, "\rmotor %d moving to %d: %.1f s ", motor, MotorGetPosition(motor), seconds);
    if (ready == 1) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (showProgress) std::fprintf(stderr, "\n");
      // A motor whose trigger is disabled holds its move: the usual reason for waiting in vain.
      std::fprintf(stderr, "error: motor %d still moving after %d s (trigger enabled: %s)\n", motor, timeoutSeconds,
                   (MotorGetTrigMask() & (1 << motor)) != 0 ? "yes" : "no");
      return false;
    }
    std::this_thread::sleep_for(kReadyPollInterval);
  }
  if (showProgress) std::fprintf(stderr, "\n");
  return PrintReading("position", MotorGetPosition(motor));
}

bool Motor(const Arguments& args) {
  if (args.empty()) return PrintUsage(kMotorUsage);
  const std::string& action = args[0];
  int m = 0;
  if (action == "init") return args.size() == 1 ? OkOrFailure(MotorInit()) : PrintUsage("motor init");
  if (action == "trigmask")
    return args.size() == 1 ? PrintReading("trigmask", MotorGetTrigMask()) : PrintUsage("motor trigmask");
  if (action == "go") return Go(args);
  if (action == "trigger") {
    int e[4];
    if (args.size() != 5 || !ParseInt(args[1], &e[0]) || !ParseInt(args[2], &e[1]) ||
        !ParseInt(args[3], &e[2]) || !ParseInt(args[4], &e[3])) {
      return PrintUsage("motor trigger <e0> <e1> <e2> <e3>");
    }
    return OkOrFailure(MotorTrigger(e[0], e[1], e[2], e[3]));
  }
  if (action == "steps") {
    int n = 0;
    if (args.size() != 3 || !ParseInt(args[1], &m) || !ParseInt(args[2], &n))
      return PrintUsage("motor steps <m> <n>");
    return OkOrFailure(MotorNumberStep(m, n));
  }
  if (action == "dir") {
    if (args.size() != 3 || !ParseInt(args[1], &m) || (args[2] != "+" && args[2] != "-")) {
      return PrintUsage("motor dir <m> <+|->");
    }
    return OkOrFailure(MotorDirection(m, args[2] == "+" ? 1 : 0));
  }
  if (action == "speed") {
    double speed = 0, factor = 0;
    int divisor = 0;
    if (args.size() != 5 || !ParseInt(args[1], &m) || !ParseDouble(args[2], &speed) ||
        !ParseInt(args[3], &divisor) || !ParseDouble(args[4], &factor)) {
      return PrintUsage("motor speed <m> <speed> <divisor> <factor>");
    }
    return OkOrFailure(MotorSpeed(m, speed, divisor, factor));
  }
  if (action == "power") {
    if (args.size() != 3 || !ParseInt(args[1], &m) || (args[2] != "on" && args[2] != "off")) {
      return PrintUsage("motor power <m> <on|off>");
    }
    return OkOrFailure(args[2] == "on" ? MotorPowerOn(m) : MotorPowerOff(m));
  }
  if (action == "send") {
    if (args.size() < 2 || !ParseInt(args[1], &m)) return PrintUsage("motor send <m> <text...>");
    std::string text;
    for (size_t i = 2; i < args.size(); ++i) text += (i > 2 ? " " : "") + args[i];
    return OkOrFailure(MotorCommand(m, text.c_str()));
  }

  // The actions that take only the motor index.
  const struct {
    const char* name;
    int32_t (*call)(int32_t);
  } simple[] = {{"reset", MotorReset}, {"jog", MotorJog},     {"stop", MotorStop},
                {"abort", MotorAbort}, {"pause", MotorPause}, {"continue", MotorContinue}};
  for (const auto& s : simple) {
    if (action == s.name) {
      const std::string usage = std::string("motor ") + s.name + " <m>";
      return WithMotor(args, usage.c_str(), &m) && OkOrFailure(s.call(m));
    }
  }
  if (action == "home")
    return WithMotor(args, "motor home <m>", &m) && ReadingOrFailure("home", MotorGetHomeFlag(m));
  if (action == "ready")
    return WithMotor(args, "motor ready <m>", &m) && ReadingOrFailure("ready", MotorGetReadyFlag(m));
  if (action == "position") {
    // MotorGetPosition has no failure result: an index it refuses would read as the unknown position.
    if (!WithMotor(args, "motor position <m>", &m)) return false;
    if (m < 0 || m > 3) return PrintUsage("motor position <m: 0..3>");
    return PrintReading("position", MotorGetPosition(m));
  }
  return PrintUsage(kMotorUsage);
}

const Registration kMotor({
    {"motor", "motor <action> [args...]",
     "motor chip: init, reset, steps, dir, speed, go, jog, stop, abort, power, trigger, pause, continue, "
     "trigmask, "
     "home, ready, position, send",
     Motor},
});

}  // namespace
}  // namespace kelctl
