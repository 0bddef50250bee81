// SPDX-License-Identifier: MIT
// The console's input: on a terminal, libedit's line editing with a history kept in the user's
// folder
// ($XDG_STATE_HOME/kelctl/history when XDG_STATE_HOME is set, else ~/.kelctl_history); otherwise
// plain lines from standard input, so scripts can pipe commands in.
//
// On a terminal Ctrl-C clears the line being typed (the signal thread calls Interrupt()), and Tab
// completes the word under the cursor from the completer's list.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelctl {

// The keys that end the console's input on this system ("Ctrl-D"; "Ctrl-Z Enter" on Windows), for
// the help and the banner.
const char* EndOfInputKeys();

class ConsoleInput {
 public:
  ConsoleInput();
  ~ConsoleInput();  // saves the history
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  bool Interactive() const { return interactive_; }
  // The next line without its end (and without a CR before it); nullopt at the end of input. A
  // Ctrl-C while the line is typed drops it, runs the interrupt callback and prompts again.
  std::optional<std::string> ReadLine();
  // Saves the history and gives the terminal its settings back (also from the signal thread).
  void Shutdown();

  // The words that may stand where the cursor is, given the words before it.
  using Completer = std::function<std::vector<std::string>(const std::vector<std::string>& before)>;
  void SetCompleter(Completer completer);
  // Runs on the console's thread after a Ctrl-C has cleared the line.
  void SetInterruptCallback(std::function<void()> callback);
  // True while ReadLine waits for the user's typing.
  bool AtPrompt() const { return atPrompt_.load(); }
  // From the signal thread: the line being typed is dropped (Ctrl-C).
  void Interrupt();

 private:
  bool interactive_;
  std::string historyPath_;
  std::atomic<bool> atPrompt_{false};
  std::function<void()> onInterrupt_;
};

}  // namespace kelctl
