// SPDX-License-Identifier: MIT
// kel900-sim: serves the simulated controller on a pty until SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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
  std::string replay;
  bool strict = false;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: kel900-sim [options]\n"
               "A simulated KEL900-X controller on a pseudo-terminal.\n"
               "  --link PATH       make PATH a symbolic link to the pty\n"
               "  --log             print every line received (milliseconds, then the text)\n"
               "  --log-file PATH   append the same lines to PATH\n"
               "  --control PATH    read fault and state commands from the FIFO PATH\n"
               "  --answers PATH    append the answers to control queries to PATH\n"
               "  --adc-demo        put a sine on every analog channel\n"
               "  --time-scale X    run motor motion X times faster\n"
               "  --silent          never reply\n"
               "  --delay MS        delay every reply by MS milliseconds\n"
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
    } else if (arg == "--delay" && hasValue) {
      o.delayMs = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || o.delayMs < 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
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

// A FIFO we create (or reuse), opened read-write so that it never reports end-of-file when a
// writer closes it.
int OpenControlFifo(const std::string& path, bool* created) {
  struct stat st {};
  *created = false;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) return -1;
  } else {
    if (mkfifo(path.c_str(), 0666) != 0) return -1;
    *created = true;
  }
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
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

  // Signals are taken through a signalfd; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  // A reader of our stdout that goes away must not end us before the link is removed.
  signal(SIGPIPE, SIG_IGN);

  std::FILE* logFile = nullptr;
  if (!options->logFile.empty()) {
    logFile = std::fopen(options->logFile.c_str(), "a");
    if (!logFile) {
      std::fprintf(stderr, "kel900-sim: cannot open %s\n", options->logFile.c_str());
      return 1;
    }
  }

  std::FILE* answersFile = nullptr;
  if (!options->answers.empty()) {
    answersFile = std::fopen(options->answers.c_str(), "a");
    if (!answersFile) {
      std::fprintf(stderr, "kel900-sim: cannot open %s\n", options->answers.c_str());
      return 1;
    }
  }

  bool fifoCreated = false;
  int controlFd = -1;
  if (!options->control.empty()) {
    controlFd = OpenControlFifo(options->control, &fifoCreated);
    if (controlFd < 0) {
      std::fprintf(stderr, "kel900-sim: cannot create the FIFO %s\n", options->control.c_str());
      return 1;
    }
  }

  kelsim::Simulator sim;
  sim.SetTimeScale(options->timeScale);
  sim.SetSilent(options->silent);
  sim.SetReplyDelay(std::chrono::milliseconds(options->delayMs));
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
          if (options->strict) kill(getpid(), SIGTERM);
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
    if (!sim.Start(options->link)) {
      std::fprintf(stderr, "kel900-sim: cannot open a pty%s%s\n",
                   options->link.empty() ? "" : " or create the link ", options->link.c_str());
      return 1;
    }
    std::printf("kel900-sim: serving on %s\n", sim.DevicePath().c_str());
    std::fflush(stdout);
  }

  std::string pending;  // control text up to the next newline
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{signalFd, POLLIN, 0}, pollfd{controlFd, POLLIN, 0}};
    if (::poll(fds.data(), controlFd >= 0 ? 2 : 1, -1) < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) break;
    if (controlFd >= 0 && (fds[1].revents & POLLIN)) {
      std::array<char, 1024> buffer{};
      ssize_t n;
      while ((n = ::read(controlFd, buffer.data(), buffer.size())) > 0) {
        pending.append(buffer.data(), static_cast<size_t>(n));
      }
      for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ApplyControlLine(sim, line, answersFile, outputMutex);
      }
    }
  }

  sim.Stop();
  const bool replayFailed = replay && replay->Failed();
  if (controlFd >= 0) ::close(controlFd);
  if (fifoCreated) ::unlink(options->control.c_str());
  if (logFile) std::fclose(logFile);
  if (answersFile) std::fclose(answersFile);
  return replayFailed ? 1 : 0;
}
