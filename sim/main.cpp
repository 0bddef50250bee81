// SPDX-License-Identifier: MIT
// kel900-sim: serves the simulated controller on a pty, or to a TCP client raw or as an RFC 2217
// device server, until it is told to stop (program/stop_and_control.h).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>

#include "control/control_commands.h"
#include "control/escapes.h"
#include "control/replay.h"
#include "kel900_version.h"
#include "kelsim/simulator.h"
#include "program/stop_and_control.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string link;
  bool log = false;
  std::string logFile;
  std::string control;
  std::string answers;
  bool adcDemo = false;
  bool version = false;
  bool help = false;
  double timeScale = 1.0;
  bool silent = false;
  long delayMs = 0;
  bool lineTime = false;
  std::string replay;
  bool strict = false;
  bool tcp = false;
  bool rfc2217 = false;
  std::string host = "127.0.0.1";  // loopback unless a host is given
  int port = 0;
};

// [HOST:]PORT, HOST a name, an IPv4 address or an IPv6 one in brackets; PORT 0..65535 (0: any
// free port, named in the readiness line).
bool ParseEndpoint(const std::string& text, Options& o) {
  std::string port = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) return false;
    o.host = host;
    port = text.substr(colon + 1);
  }
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number < 0 || number > 65535) return false;
  o.port = static_cast<int>(number);
  return true;
}

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: kel900-sim [options]\n"
               "A simulated KEL900-X controller on a pseudo-terminal or a TCP port.\n"
               "  --link PATH       make PATH a symbolic link to the pty\n"
               "  --tcp ENDPOINT    serve one TCP client as a raw socket at [HOST:]PORT (HOST\n"
               "                    127.0.0.1 unless given; PORT 0 picks a free one)\n"
               "  --rfc2217 ENDPOINT  the same as an RFC 2217 device server\n"
               "  --log             print every line received (milliseconds, then the text)\n"
               "  --log-file PATH   append the same lines to PATH\n"
               "  --control PATH    read fault and state commands from the FIFO PATH\n"
               "  --answers PATH    append the answers to control queries to PATH\n"
               "  --adc-demo        put a sine on every analog channel\n"
               "  --time-scale X    run motor motion X times faster\n"
               "  --silent          never reply\n"
               "  --delay MS        delay every reply by MS milliseconds\n"
               "  --line-time       carry the bytes both ways at the pty's line rate (10 bits\n"
               "                    a byte), as a real line would\n"
               "  --replay TRACE    answer each line the trace answered with its recorded answer\n"
               "  --strict          with --replay: a line out of step ends the replay (exit 1)\n"
               "  --version         print the version and exit\n"
               "  --help, -h        print this help and exit\n");
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    char* end = nullptr;
    if (arg == "--link" && hasValue) {
      o.link = argv[++i];
    } else if ((arg == "--tcp" || arg == "--rfc2217") && hasValue) {
      if (o.tcp || !ParseEndpoint(argv[++i], o)) return std::nullopt;
      o.tcp = true;
      o.rfc2217 = arg == "--rfc2217";
    } else if (arg == "--log") {
      o.log = true;
    } else if (arg == "--log-file" && hasValue) {
      o.logFile = argv[++i];
    } else if (arg == "--control" && hasValue) {
      o.control = argv[++i];
    } else if (arg == "--answers" && hasValue) {
      o.answers = argv[++i];
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--adc-demo") {
      o.adcDemo = true;
    } else if (arg == "--time-scale" && hasValue) {
      o.timeScale = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(o.timeScale > 0)) return std::nullopt;
    } else if (arg == "--replay" && hasValue) {
      o.replay = argv[++i];
    } else if (arg == "--strict") {
      o.strict = true;
    } else if (arg == "--silent") {
      o.silent = true;
    } else if (arg == "--line-time") {
      o.lineTime = true;
    } else if (arg == "--delay" && hasValue) {
      o.delayMs = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || o.delayMs < 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (o.tcp && !o.link.empty()) return std::nullopt;      // a pty's link or a TCP port, not both
  if (o.tcp && o.lineTime) return std::nullopt;           // only a pty has a line to pace
  if (o.strict && o.replay.empty()) return std::nullopt;  // --strict belongs to --replay
  return o;
}

// Channel c: a sine of period 2 + c seconds around mid-scale, so every channel moves visibly.
void StartAdcDemo(kelsim::Simulator& sim) {
  for (int channel = 0; channel < 16; ++channel) {
    const double period = 2.0 + channel;
    sim.SetAdcWaveform(channel, [period](double seconds) {
      const double phase = 2.0 * std::numbers::pi * seconds / period;
      return static_cast<int>(std::lround(2048.0 + 2000.0 * std::sin(phase)));
    });
  }
}

// A query is answered with one line in `answers` (stdout when null); anything else is a knob.
// `outputMutex` keeps an answer on stdout whole beside the --log lines.
void ApplyControlLine(kelsim::Simulator& sim, const std::string& line, std::FILE* answers,
                      std::mutex& outputMutex) {
  if (const auto answer = kelsim::AnswerControlQuery(sim, line)) {
    std::lock_guard lock(outputMutex);
    std::FILE* out = answers != nullptr ? answers : stdout;
    std::fprintf(out, "%s\n", answer->c_str());
    std::fflush(out);
    return;
  }
  if (const auto error = kelsim::ApplyControlCommand(sim, line)) {
    std::fprintf(stderr, "kel900-sim: %s: %s\n", error->c_str(), line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point started = Clock::now();
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    Usage(stderr);
    return 2;
  }
  if (options->help) {
    Usage(stdout);
    return 0;
  }
  if (options->version) {
    std::printf("kel900-sim %s\n", KEL900_VERSION_STRING);
    return 0;
  }

  kelsim::program::CatchStopRequests();

  std::FILE* logFile = nullptr;
  if (!options->logFile.empty()) {
    // Binary: lines end in LF alone on every system, as the readers of the file expect.
    logFile = std::fopen(options->logFile.c_str(), "ab");
    if (!logFile) {
      std::fprintf(stderr, "kel900-sim: cannot open %s\n", options->logFile.c_str());
      return 1;
    }
  }

  std::FILE* answersFile = nullptr;
  if (!options->answers.empty()) {
    answersFile = std::fopen(options->answers.c_str(), "ab");
    if (!answersFile) {
      std::fprintf(stderr, "kel900-sim: cannot open %s\n", options->answers.c_str());
      return 1;
    }
  }

  if (!options->control.empty() && !kelsim::program::OpenControl(options->control)) {
    std::fprintf(stderr, "kel900-sim: cannot open the control channel %s\n",
                 options->control.c_str());
    return 1;
  }

  kelsim::Simulator sim;
  sim.SetTimeScale(options->timeScale);
  sim.SetSilent(options->silent);
  sim.SetReplyDelay(std::chrono::milliseconds(options->delayMs));
  sim.SetLineTime(options->lineTime);
  if (options->adcDemo) StartAdcDemo(sim);
  // Held while the readiness line is printed, so that it always comes first on stdout.
  std::mutex outputMutex;
  std::unique_ptr<kelsim::Replay> replay;
  if (!options->replay.empty()) {
    // Each recorded answer goes to the line the trace says it answered; once the trace is used up,
    // the model answers. A line out of step is reported on stderr and in the log.
    std::ifstream trace(options->replay);
    if (!trace) {
      std::fprintf(stderr, "kel900-sim: cannot read the trace %s\n", options->replay.c_str());
      return 1;
    }
    const kelsim::ReadTrace recorded = kelsim::ReadTraceCommands(trace);
    if (recorded.error) {
      std::fprintf(stderr, "kel900-sim: %s: %s\n", options->replay.c_str(),
                   recorded.error->c_str());
      return 1;
    }
    replay = std::make_unique<kelsim::Replay>(
        recorded.commands, options->strict, [&](const std::string& message) {
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
          std::lock_guard lock(outputMutex);
          std::fprintf(stderr, "kel900-sim: %s\n", message.c_str());
          if (logFile) {
            std::fprintf(logFile, "%lld # %s\n", static_cast<long long>(ms.count()),
                         message.c_str());
            std::fflush(logFile);
          }
          if (options->log) {
            std::printf("%lld # %s\n", static_cast<long long>(ms.count()), message.c_str());
            std::fflush(stdout);
          }
          // --strict: the replay is over; end the program with an error.
          if (options->strict) kelsim::program::RequestStop();
        });
    sim.SetReplySource([&replay](const std::string& line) -> std::optional<kelsim::Reply> {
      return replay->Answer(line);
    });
  }
  if (options->log || logFile) {
    sim.SetLineObserver([&](const kelsim::LoggedLine& line) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(line.at - started);
      const std::string text =
          std::to_string(ms.count()) + " \"" + kelsim::Escape(line.text) + "\"\n";
      std::lock_guard lock(outputMutex);
      if (options->log) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
      }
      if (logFile) {
        std::fputs(text.c_str(), logFile);
        std::fflush(logFile);
      }
    });
  }

  {
    std::lock_guard lock(outputMutex);
    std::string error;
    if (options->tcp) {
      if (!sim.StartTcp(options->host, options->port, options->rfc2217, &error)) {
        std::fprintf(stderr, "kel900-sim: %s\n", error.c_str());
        return 1;
      }
    } else if (!sim.Start(options->link)) {
      if (options->link.empty()) {
        std::fprintf(stderr,
                     "kel900-sim: cannot open a pty (where there is none, as on Windows, serve "
                     "TCP: --tcp PORT or --rfc2217 PORT)\n");
      } else {
        std::fprintf(stderr, "kel900-sim: cannot open a pty or create the link %s\n",
                     options->link.c_str());
      }
      return 1;
    }
    std::printf("kel900-sim: serving on %s\n", sim.DevicePath().c_str());
    std::fflush(stdout);
  }

  kelsim::program::RunUntilStopped(
      [&](const std::string& line) { ApplyControlLine(sim, line, answersFile, outputMutex); });

  sim.Stop();
  const bool replayFailed = replay && replay->Failed();
  kelsim::program::CloseControl();
  if (logFile) std::fclose(logFile);
  if (answersFile) std::fclose(answersFile);
  return replayFailed ? 1 : 0;
}
