// SPDX-License-Identifier: MIT
#include "console.h"

#include <editline/readline.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace kelctl {
namespace {

constexpr char kPrompt[] = "kel> ";
constexpr int kHistoryLines = 1000;

termios gSavedTerminal{};
bool gTerminalSaved = false;
std::once_flag gShutdownOnce;

std::string HistoryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') {
    const std::string folder = std::string(state) + "/kelctl";
    mkdir(state, 0700);
    mkdir(folder.c_str(), 0700);
    return folder + "/history";
  }
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.kelctl_history" : std::string();
}

}  // namespace

ConsoleInput::ConsoleInput() : interactive_(isatty(STDIN_FILENO) != 0) {
  if (!interactive_) return;
  gTerminalSaved = tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  rl_readline_name = "kelctl";
  using_history();
  stifle_history(kHistoryLines);
  historyPath_ = HistoryPath();
  if (!historyPath_.empty()) read_history(historyPath_.c_str());
}

ConsoleInput::~ConsoleInput() { Shutdown(); }

void ConsoleInput::Shutdown() {
  if (!interactive_) return;
  std::call_once(gShutdownOnce, [this] {
    if (!historyPath_.empty()) write_history(historyPath_.c_str());
    if (gTerminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  });
}

std::optional<std::string> ConsoleInput::ReadLine() {
  std::string line;
  if (interactive_) {
    char* text = readline(kPrompt);
    if (text == nullptr) {
      std::printf("\n");  // ^D: end the prompt's line
      return std::nullopt;
    }
    line = text;
    std::free(text);
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  } else if (!std::getline(std::cin, line)) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace kelctl
