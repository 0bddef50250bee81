// SPDX-License-Identifier: MIT
// The console's input: on a terminal, libedit's line editing with a history kept in the user's
// folder
// ($XDG_STATE_HOME/kelctl/history when XDG_STATE_HOME is set, else ~/.kelctl_history); otherwise
// plain lines from standard input, so scripts can pipe commands in.
#pragma once
#include <optional>
#include <string>

namespace kelctl {

class ConsoleInput {
 public:
  ConsoleInput();
  ~ConsoleInput();  // saves the history
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  bool Interactive() const { return interactive_; }
  // The next line without its end (and without a CR before it); nullopt at the end of input.
  std::optional<std::string> ReadLine();
  // Saves the history and gives the terminal its settings back (also from the signal thread).
  void Shutdown();

 private:
  bool interactive_;
  std::string historyPath_;
};

}  // namespace kelctl
