// kelctl's subcommands. Each commands_*.cpp file registers its own with a static Registration.
#pragma once
#include <string>
#include <vector>

namespace kelctl {

using Arguments = std::vector<std::string>;

struct Subcommand {
  const char* name;   // first word on the command line, e.g. "analog"
  const char* usage;  // e.g. "analog <8|10|12> <channel>"
  const char* help;   // one line
  // Runs the subcommand; returns true on success. Prints exactly one result line (see output.h).
  bool (*run)(const Arguments& args);
};

std::vector<Subcommand>& Subcommands();

struct Registration {
  explicit Registration(std::vector<Subcommand> entries);
};

}  // namespace kelctl
