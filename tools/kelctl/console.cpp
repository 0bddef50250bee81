// SPDX-License-Identifier: MIT
#include "console.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

namespace kelctl {
namespace {

constexpr char kPrompt[] = "kel> ";
constexpr int kHistoryLines = 1000;
constexpr int kControlC = 3;

termios gSavedTerminal{};
bool gTerminalSaved = false;
std::once_flag gShutdownOnce;
// Written by Interrupt() (the signal thread), read by the line editor's character reader.
int gWakePipe[2] = {-1, -1};
bool gInterrupted = false;
ConsoleInput::Completer gCompleter;
std::vector<std::string> gMatches;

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

// The line editor's reader: a byte from the terminal, or EOF once the line is to be dropped (a
// wake-up from Interrupt(), or a ^C byte where the terminal passes it as a character).
int ReadCharacter(FILE* /*unused*/) {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return EOF;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      char drained[16];
      while (read(gWakePipe[0], drained, sizeof drained) > 0) {
      }
      gInterrupted = true;
      return EOF;
    }
    if (fds[0].revents == 0) continue;
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      if (c != kControlC) return c;
      gInterrupted = true;
      return EOF;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return EOF;
  }
}

// The words of the line before the one being completed.
std::vector<std::string> WordsBefore(int start) {
  std::istringstream in(std::string(rl_line_buffer, static_cast<size_t>(start)));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

char* NextMatch(const char* text, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  const size_t length = std::strlen(text);
  while (next < gMatches.size()) {
    const std::string& candidate = gMatches[next++];
    if (candidate.compare(0, length, text) == 0) return strdup(candidate.c_str());
  }
  return nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
  gMatches = gCompleter ? gCompleter(WordsBefore(start)) : std::vector<std::string>();
  return rl_completion_matches(text, NextMatch);
}

}  // namespace

const char* EndOfInputKeys() { return "Ctrl-D"; }

ConsoleInput::ConsoleInput() : interactive_(isatty(STDIN_FILENO) != 0) {
  if (!interactive_) return;
  gTerminalSaved = tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  if (pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) gWakePipe[0] = gWakePipe[1] = -1;
  rl_readline_name = "kelctl";
  rl_getc_function = ReadCharacter;
  rl_attempted_completion_function = Complete;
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

void ConsoleInput::SetCompleter(Completer completer) { gCompleter = std::move(completer); }

void ConsoleInput::SetInterruptCallback(std::function<void()> callback) {
  onInterrupt_ = std::move(callback);
}

void ConsoleInput::Interrupt() {
  if (gWakePipe[1] >= 0) (void)!write(gWakePipe[1], "", 1);
}

std::optional<std::string> ConsoleInput::ReadLine() {
  std::string line;
  if (interactive_) {
    char* text = nullptr;
    for (;;) {
      gInterrupted = false;
      atPrompt_.store(true);
      text = readline(kPrompt);
      atPrompt_.store(false);
      if (text != nullptr || !gInterrupted) break;
      std::printf("^C\n");  // the line typed so far is dropped, as in a shell
      std::fflush(stdout);
      if (onInterrupt_) onInterrupt_();
    }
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
