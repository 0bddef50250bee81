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
  Action run;           // empty: the words do not fit, print `usage`
  std::string usage;    // e.g. "analog <8|10|12> <channel: 0..15>"
  std::string problem;  // what does not fit, e.g. "channel must be 0..15, not 99"; may be empty
};

inline Parsed Run(Action action) { return {std::move(action), {}, {}}; }
inline Parsed Usage(std::string usage) { return {{}, std::move(usage), {}}; }
inline Parsed Refuse(std::string usage, std::string problem) {
  return {{}, std::move(usage), std::move(problem)};
}

// A whole decimal number from `low` to `high`; otherwise false, with *refused naming the field and
// its range.
bool ParseIntIn(const std::string& text, const std::string& field, int low, int high,
                const std::string& usage, int* value, Parsed* refused);

struct Subcommand {
  const char* name;   // first word on the command line, e.g. "analog"
  const char* usage;  // e.g. "analog <8|10|12> <channel>"
  const char* help;   // one line
  bool needsPort;     // false: runs without a controller (ports, probe)
  Parsed (*parse)(const Arguments& args);
  const char* actions = nullptr;  // the words that may follow the name, blank-separated (for Tab)
};

std::vector<Subcommand>& Subcommands();
const Subcommand* FindSubcommand(const std::string& name);

// A controller command line, checked as the library would before anything is sent (no help
// request, not too long); `usage` is shown when it is refused.
Parsed ParseControllerLine(const std::string& line, const std::string& usage);

// One KelCommand; prints value=<reading> for a read (PR...), ok for any other command.
bool SendControllerCommand(const std::string& line);

struct Registration {
  explicit Registration(const std::vector<Subcommand>& entries);
};

}  // namespace kelctl
