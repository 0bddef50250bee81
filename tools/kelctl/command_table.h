// SPDX-License-Identifier: MIT
// kelctl's subcommands. Each commands_*.cpp file registers its own with a static Registration.
//
// A subcommand is parsed before any port opens: its parse function checks the words and returns the
// action to run, or the usage to print. So a typo never reaches the controller.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kelctl {

using Arguments = std::vector<std::string>;
using Action = std::function<bool()>;  // runs the subcommand, prints one result; true on success

struct Parsed {
  Action run;         // empty: the words do not fit, print `usage`
  std::string usage;  // e.g. "analog <8|10|12> <channel>"
};

inline Parsed Run(Action action) { return {std::move(action), {}}; }
inline Parsed Usage(std::string usage) { return {{}, std::move(usage)}; }

struct Subcommand {
  const char* name;   // first word on the command line, e.g. "analog"
  const char* usage;  // e.g. "analog <8|10|12> <channel>"
  const char* help;   // one line
  bool needsPort;     // false: runs without a controller (ports, probe)
  Parsed (*parse)(const Arguments& args);
};

std::vector<Subcommand>& Subcommands();
const Subcommand* FindSubcommand(const std::string& name);

// One KelCommand; prints value=<reading> for a read (PR...), ok for any other command.
bool SendControllerCommand(const std::string& line);

struct Registration {
  explicit Registration(const std::vector<Subcommand>& entries);
};

}  // namespace kelctl
