// SPDX-License-Identifier: MIT
// kelctl: talk to a KEL900-X (or the built-in simulator) from the command line.
//
//   kelctl [--json] (--sim | --port N|PATH [--baud B]) [WORDS...]
//   kelctl [--json] ports | probe [PORTS...]
//
// WORDS is a subcommand (kelctl --help lists them) or one controller command line, e.g.
// `kelctl --sim PRA`. Without WORDS kelctl runs a console: lines from the terminal (with line
// editing and history) or from standard input, each handled the same way. Exit status: 0 when every
// command succeeded, 1 when one failed or the port did not open, 2 for a usage error (found before
// any port opens), 128 + n after signal n.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_table.h"
#include "console.h"
#include "kel900.h"
#include "environment.h"
#include "kelsim/simulator.h"
#include "tool_limits.h"
#include "motion.h"
#include "open_failure.h"
#include "parse.h"
#include "output.h"
#include "port_names.h"
#include "progress.h"
#include "session.h"
#include "simulator_start.h"

#if __has_include("kel900_version.h")
#include "kel900_version.h"
#define KELCTL_VERSION_TEXT KEL900_VERSION_STRING
#else
#define KELCTL_VERSION_TEXT KELCTL_VERSION
#endif

namespace {

constexpr int kUsageExit = 2;

std::string SubcommandList() {
  std::string text = "Subcommands:\n";
  for (const kelctl::Subcommand& sub : kelctl::Subcommands()) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-44s %s\n", sub.usage, sub.help);
    text += line;
  }
  return text +
         "Anything else is sent as one controller command line, e.g. \"PRA\" or \"PWA5\": a read "
         "(PR...)\n"
         "prints value=<the reading>, any other command ok. Numbers are decimal.\n"
         "Motors: the library refuses an abort (error 43) while its record says the motor's\n"
         "trigger is disabled, and every new kelctl starts with all four disabled. motor stop\n"
         "enables the trigger first and stops the motor from any state; motor abort is the\n"
         "library's abort as it is. motor stop-all pauses every motor, enables each one's trigger\n"
         "in turn and aborts it: it stops all four from any kelctl. Ctrl-C during motor go stops\n"
         "that motor, and Ctrl-C or SIGTERM every motor kelctl set going, before the port closes.\n"
         "Console words: help, quit, exit (or " +
         std::string(kelctl::EndOfInputKeys()) +
         "). Ctrl-C clears the line, or ends a motor go and stops that motor; Tab completes a "
         "word.\n";
}

// What Tab offers: a subcommand or console word first, then the subcommand's actions.
std::vector<std::string> CompletionsAfter(const kelctl::Arguments& before) {
  std::vector<std::string> words;
  if (before.empty()) {
    for (const kelctl::Subcommand& sub : kelctl::Subcommands()) words.push_back(sub.name);
    for (const char* word : {"help", "quit", "exit"}) words.push_back(word);
  } else if (before.size() == 1) {
    const kelctl::Subcommand* sub = kelctl::FindSubcommand(before[0]);
    if (sub != nullptr && sub->actions != nullptr) {
      std::istringstream in(sub->actions);
      for (std::string word; in >> word;) words.push_back(word);
    }
  }
  return words;
}

kelctl::Arguments SplitWords(const std::string& line) {
  std::istringstream in(line);
  kelctl::Arguments words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Join(const kelctl::Arguments& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

struct Command {
  kelctl::Parsed parsed;
  bool needsPort = true;
};

Command ParseWords(const kelctl::Arguments& words) {
  if (!words.empty()) {
    if (const kelctl::Subcommand* sub = kelctl::FindSubcommand(words[0])) {
      return {sub->parse(kelctl::Arguments(words.begin() + 1, words.end())), sub->needsPort};
    }
  }
  return {kelctl::ParseControllerLine(Join(words), ""), true};
}

// Runs a parsed command while holding the library for it, with a progress line for long waits.
bool RunCommand(const kelctl::Parsed& parsed) {
  std::lock_guard lock(kelctl::session::LibraryMutex());
  kelctl::progress::Scope waiting("waiting for the controller");
  return parsed.run();
}

bool OpenPort(int port, std::optional<int> baud) {
  std::lock_guard lock(kelctl::session::LibraryMutex());
  kelctl::progress::Scope waiting("opening COM" + std::to_string(port));
  if ((baud ? PortConfigure(port, *baud) : PortOpen(port)) == 1) return true;
  const std::string device = toolcore::DeviceOf(port);
  const toolcore::OpenFailure why = toolcore::DiagnoseOpenFailure(device);
  char message[256];
  KelGetErrorMessageVb(message);
  const int code = KelGetError();
  if (kelctl::JsonOutput()) {
    kelctl::PrintError(code, message,
                       {{"port", static_cast<long long>(port)},
                        {"device", device},
                        {"reason", why.reason},
                        {"hint", why.hint}});
  } else {
    kelctl::PrintError(code, message);
    std::fprintf(stderr, "kelctl: COM%d (%s): %s\n", port, device.c_str(), why.reason.c_str());
    if (!why.hint.empty()) std::fprintf(stderr, "kelctl: hint: %s\n", why.hint.c_str());
  }
  return false;
}

// The console: one command per line until the end of input, quit or exit.
bool RunConsole(kelctl::ConsoleInput& input, const std::string& help,
                const std::function<void()>& afterEach) {
  bool allOk = true;
  while (const std::optional<std::string> line = input.ReadLine()) {
    const kelctl::Arguments words = SplitWords(*line);  // leading blanks go, as in one-shot mode
    if (words.empty()) continue;
    if (words.size() == 1 && (words[0] == "quit" || words[0] == "exit")) break;
    if (words.size() == 1 && words[0] == "help") {
      std::printf("%s", help.c_str());
      continue;
    }
    const Command command = ParseWords(words);
    kelctl::session::ClearCommandStop();
    if (!command.parsed.run) {
      kelctl::PrintUsage(command.parsed.usage, command.parsed.problem);
      allOk = false;
      continue;
    }
    allOk = RunCommand(command.parsed) && allOk;
    std::fflush(stdout);
    afterEach();
  }
  return allOk;
}

int Run(int argc, char** argv) {
  kelctl::session::BlockTerminationSignals();  // before the library or the simulator starts a
                                               // thread

  CLI::App app{"kelctl: talk to a KEL900-X, or the built-in simulator, from the command line."};
  app.prefix_command();  // the words after the options are kelctl's own: a subcommand or a command
                         // line
  app.set_version_flag("--version", std::string("kelctl ") + KELCTL_VERSION_TEXT);
  bool useSimulator = false;
  bool trace = false;
  bool json = false;
  std::string portText;
  std::string baudText;
  const auto decimal = CLI::Validator(
      [](const std::string& text) {
        int value = 0;
        return toolcore::ParseInt(text, &value) ? std::string() : "not a decimal number: " + text;
      },
      "DECIMAL");
  auto* simOption =
      app.add_flag("--sim", useSimulator, "start the built-in KEL900-X simulator and talk to it");
  auto* portOption =
      app.add_option("--port", portText,
                     "COM port number (the device in $KEL900_COM<N>, else /dev/ttyS<N-1>) or a "
                     "device path")
          ->type_name("N|PATH");
  simOption->excludes(portOption);
  app.add_option("--baud", baudText, "open the port at B baud (default 9600)")
      ->type_name("B")
      ->check(decimal);
  app.add_flag("--json", json, "print every result as one JSON object per line on stdout");
  app.add_flag("--trace", trace,
               "show the library's line trace live on stderr: one JSON line per transaction, open, "
               "close and "
               "rate change (sets KEL900_TRACE=- unless KEL900_TRACE names a file)");
  const std::string help = SubcommandList();
  app.footer(help);

  // Known before the options are parsed, so that their errors are JSON too.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) == "--json") kelctl::SetJsonOutput(true);
  }
  const auto usageError = [](const std::string& problem) {
    if (kelctl::JsonOutput()) {
      kelctl::PrintUsage("", problem);
    } else {
      std::fprintf(stderr, "kelctl: %s\nRun kelctl --help for the options.\n", problem.c_str());
    }
    return kUsageExit;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  kelctl::SetJsonOutput(json);

  kelctl::Arguments words = app.remaining();
  if (!words.empty() && words[0] == "--") {
    words.erase(words.begin());
  } else if (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
    return usageError("unknown option " + words[0]);
  }
  if (words.size() == 1 && words[0] == "help") {
    std::printf("%s", app.help().c_str());
    return 0;
  }

  std::optional<Command> oneShot;
  if (!words.empty()) {
    oneShot = ParseWords(words);
    if (!oneShot->parsed.run) {
      kelctl::PrintUsage(oneShot->parsed.usage, oneShot->parsed.problem);
      return kUsageExit;
    }
  }
  std::optional<int> baud;
  if (!baudText.empty()) {
    // The library would keep the line at its old rate for any other, while reporting this one.
    std::string problem;
    baud = toolcore::ParseLineRate(baudText, "--baud", &problem);
    if (!baud) return usageError(problem);
  }
  if (oneShot && !oneShot->needsPort) {
    kelctl::session::HandleTerminationSignals(nullptr);
    return RunCommand(oneShot->parsed) ? 0 : 1;
  }

  std::optional<int> port;
  if (!portText.empty()) {
    port = toolcore::ComNumberFor(portText);
    if (!port) {
      return usageError("--port takes a COM number 1.." +
                        std::to_string(toolcore::kHighestComNumber) + " or a device path, not \"" +
                        portText + "\"");
    }
  }
  if (useSimulator == port.has_value()) {
    if (kelctl::JsonOutput()) return usageError("choose the controller with --sim or --port");
    std::fprintf(stderr, "kelctl: choose the controller with --sim or --port\n%s",
                 app.help().c_str());
    return kUsageExit;
  }

  std::unique_ptr<kelsim::Simulator> simulator;
  if (useSimulator) {
    std::string problem;
    simulator = toolcore::StartSimulator(&problem);
    if (!simulator) {
      std::fprintf(stderr, "kelctl: %s\n", problem.c_str());
      return 1;
    }
    port = toolcore::kSimulatorCom;
  }

  std::unique_ptr<kelctl::ConsoleInput> console;
  if (!oneShot) console = std::make_unique<kelctl::ConsoleInput>();
  kelctl::ConsoleInput* consoleForSignal = console.get();
  // Ctrl-C in a console on a terminal clears the line or ends the running command; elsewhere it
  // ends kelctl, which first stops the motors it set going.
  kelctl::session::SetInterruptHandler([consoleForSignal] {
    if (consoleForSignal == nullptr || !consoleForSignal->Interactive()) return false;
    if (consoleForSignal->AtPrompt()) {
      consoleForSignal->Interrupt();
    } else {
      kelctl::session::RequestCommandStop();
    }
    return true;
  });
  kelctl::session::SetBeforeClose(kelctl::StopMotorsInMotion);
  if (console) {
    console->SetCompleter(CompletionsAfter);
    console->SetInterruptCallback([] {  // a jog kelctl started stops with the Ctrl-C too
      if (!kelctl::Motion().Any()) return;
      std::lock_guard lock(kelctl::session::LibraryMutex());
      kelctl::StopMotorsInMotion();
    });
  }
  kelctl::session::HandleTerminationSignals([consoleForSignal] {
    if (consoleForSignal != nullptr) consoleForSignal->Shutdown();
    std::printf("\n");
  });

  // The library reads KEL900_TRACE at every open.
  if (trace && getenv("KEL900_TRACE") == nullptr) toolcore::SetVariable("KEL900_TRACE", "-");
  if (!OpenPort(*port, baud)) return 1;

  auto printTrace = [] {};  // the library writes its trace lines itself

  bool allOk = true;
  if (oneShot) {
    allOk = RunCommand(oneShot->parsed);
    printTrace();
  } else {
    if (console->Interactive()) {
      std::printf(
          "kelctl console on COM%d (%s) at %d baud. Type \"help\" for the commands; quit, exit or "
          "%s leaves, Ctrl-C clears the line.\n",
          *port, toolcore::DeviceOf(*port).c_str(), baud.value_or(9600), kelctl::EndOfInputKeys());
      std::fflush(stdout);
    }
    allOk = RunConsole(*console, help, printTrace);
    console->Shutdown();
  }
  kelctl::session::WaitIfEnding();
  {
    std::lock_guard lock(kelctl::session::LibraryMutex());
    PortClose();
  }
  return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelctl: %s\n", e.what());
    return 1;
  }
}
