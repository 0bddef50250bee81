// kelctl: talk to a KEL900-X (or the built-in simulator) from the command line.
//
//   kelctl --sim [--trace] [ARGS...]
//   kelctl --port N [--baud B] [ARGS...]
//
// ARGS is either a subcommand (kelctl --help lists them) or one controller command line, e.g.
// `kelctl --sim PRA`. Without ARGS kelctl reads lines from standard input and handles each the same
// way. The exit status is 0 when every line succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "command_table.h"
#include "kel900.h"
#include "kelsim/simulator.h"
#include "output.h"

namespace {

constexpr int kSimulatorPort = 7;

void PrintHelp(std::FILE* out) {
  std::fprintf(out,
      "usage: kelctl (--sim [--trace] | --port N [--baud B]) [subcommand args... | controller command]\n"
      "  --sim        start the built-in KEL900-X simulator and talk to it\n"
      "  --trace      with --sim: print every line the simulator receives (to stderr)\n"
      "  --port N     use COM port N (Linux: the device in $KEL900_COM<N>, else /dev/ttyS<N-1>)\n"
      "  --baud B     open the port at B baud (default 9600)\n"
      "Without arguments after the options, every line read from standard input is handled.\n"
      "Subcommands:\n");
  for (const kelctl::Subcommand& sub : kelctl::Subcommands()) {
    std::fprintf(out, "  %-44s %s\n", sub.usage, sub.help);
  }
  std::fprintf(out,
               "Anything else is sent as one controller command line, e.g. \"PRA\" or \"PWA5\"; on success it\n"
               "prints value=<the last value read>.\n");
}

kelctl::Arguments SplitWords(const std::string& line) {
  std::istringstream in(line);
  kelctl::Arguments words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A raw controller command: one KelCommand, its value printed when it succeeds.
bool SendCommandLine(const std::string& line) {
  if (KelCommand(line.c_str()) != 1) return kelctl::PrintFailure();
  return kelctl::PrintReading("value", KelGetValue());
}

bool Handle(const kelctl::Arguments& words, const std::string& rawLine) {
  if (!words.empty()) {
    for (const kelctl::Subcommand& sub : kelctl::Subcommands()) {
      if (words[0] == sub.name) return sub.run(kelctl::Arguments(words.begin() + 1, words.end()));
    }
  }
  return SendCommandLine(rawLine);
}

std::string Join(const kelctl::Arguments& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  bool useSimulator = false;
  bool trace = false;
  int port = 0;
  int baud = 0;
  int index = 1;
  for (; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--sim") {
      useSimulator = true;
    } else if (option == "--trace") {
      trace = true;
    } else if ((option == "--port" || option == "--baud") && index + 1 < argc) {
      int* target = option == "--port" ? &port : &baud;
      if (!kelctl::ParseInt(argv[++index], target)) return kelctl::PrintUsage("--port N / --baud B take integers"), 2;
    } else if (option == "--help" || option == "-h") {
      PrintHelp(stdout);
      return 0;
    } else {
      break;
    }
  }
  if (useSimulator == (port != 0)) {
    PrintHelp(stderr);
    return 2;
  }

  std::unique_ptr<kelsim::Simulator> simulator;
  if (useSimulator) {
    simulator = std::make_unique<kelsim::Simulator>();
    if (!simulator->Start()) {
      std::fprintf(stderr, "kelctl: the simulator could not start\n");
      return 1;
    }
    setenv("KEL900_COM7", simulator->DevicePath().c_str(), 1);
    port = kSimulatorPort;
  }

  const int opened = baud != 0 ? PortConfigure(port, baud) : PortOpen(port);
  if (opened != 1) {
    kelctl::PrintFailure();
    return 1;
  }

  bool allOk = true;
  size_t traced = 0;
  auto printTrace = [&] {
    if (!trace || !simulator) return;
    const std::vector<std::string> lines = simulator->Lines();
    for (; traced < lines.size(); ++traced) std::fprintf(stderr, "  sim <- \"%s\"\n", lines[traced].c_str());
  };

  if (index < argc) {
    const kelctl::Arguments words(argv + index, argv + argc);
    allOk = Handle(words, Join(words));
    printTrace();
  } else {
    const bool interactive = isatty(STDIN_FILENO) != 0;
    std::string line;
    for (;;) {
      if (interactive) {
        std::printf("kel> ");
        std::fflush(stdout);
      }
      if (!std::getline(std::cin, line)) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit" || line == "exit") break;
      allOk = Handle(SplitWords(line), line) && allOk;
      std::fflush(stdout);
      printTrace();
    }
  }
  PortClose();
  return allOk ? 0 : 1;
}
