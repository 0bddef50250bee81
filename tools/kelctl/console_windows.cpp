// SPDX-License-Identifier: MIT
// The console's input on Windows: where standard input is a console, the console's own line
// editing (ReadConsoleW in line mode: the arrow keys, Home and End, F7 for the history of this
// session, F8 to search it) with a prompt; otherwise (a pipe or a file) plain lines, so that
// scripts can pipe commands in. No history file: the console keeps the history for its window.
//
// Ctrl-C at the prompt ends the console's read with nothing read; the control handler (on a thread
// of its own) calls Interrupt(), and the line is dropped and prompted for again. Tab has no
// completion here: ReadConsoleW's line mode gives the program no say over a key, so the completer
// is kept but not asked.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "console.h"

namespace kelctl {
namespace {

constexpr char kPrompt[] = "kel> ";

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

DWORD gSavedMode = 0;
std::once_flag gShutdownOnce;
// Set by Interrupt(): the read that ended with nothing read was a Ctrl-C, not the end of input.
HANDLE gInterrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
// How long a read that ended empty waits for the control handler's Interrupt(): the handler runs on
// a thread the system starts for it, after the read has returned.
constexpr DWORD kInterruptWaitMs = 500;

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// One line typed at the console, or nothing when the read ended without one (a Ctrl-C, the end).
std::optional<std::wstring> ReadConsoleLine() {
  std::wstring wide;
  wchar_t buffer[512];
  for (;;) {
    DWORD n = 0;
    if (!ReadConsoleW(Input(), buffer, static_cast<DWORD>(std::size(buffer)), &n, nullptr) ||
        n == 0) {
      return std::nullopt;
    }
    wide.append(buffer, n);
    if (wide.back() == L'\n') return wide;
  }
}

}  // namespace

const char* EndOfInputKeys() { return "Ctrl-Z Enter"; }

ConsoleInput::ConsoleInput() : interactive_(IsConsole(Input())) {
  if (!interactive_) return;
  GetConsoleMode(Input(), &gSavedMode);
  // Line mode with echo is what gives the console's editing and history; Ctrl-C stays a signal.
  SetConsoleMode(Input(), ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                              ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS);
}

ConsoleInput::~ConsoleInput() { Shutdown(); }

void ConsoleInput::Shutdown() {
  if (!interactive_) return;
  std::call_once(gShutdownOnce, [] { SetConsoleMode(Input(), gSavedMode); });
}

void ConsoleInput::SetCompleter(Completer /*completer*/) {}

void ConsoleInput::SetInterruptCallback(std::function<void()> callback) {
  onInterrupt_ = std::move(callback);
}

void ConsoleInput::Interrupt() { SetEvent(gInterrupted); }

std::optional<std::string> ConsoleInput::ReadLine() {
  std::string line;
  if (interactive_) {
    std::optional<std::wstring> wide;
    for (;;) {
      ResetEvent(gInterrupted);
      atPrompt_.store(true);
      std::fputs(kPrompt, stdout);
      std::fflush(stdout);
      wide = ReadConsoleLine();
      // Still at the prompt while the handler of a Ctrl-C that ended the read may come.
      const bool interrupted =
          !wide && WaitForSingleObject(gInterrupted, kInterruptWaitMs) == WAIT_OBJECT_0;
      atPrompt_.store(false);
      if (!interrupted) break;
      std::printf("^C\n");  // the line typed so far is dropped, as in a shell
      std::fflush(stdout);
      if (onInterrupt_) onInterrupt_();
    }
    if (!wide) return std::nullopt;
    wide->pop_back();
    // Ctrl-Z then Enter: the end of input, as in other console programs.
    if (!wide->empty() && wide->back() == L'\r') wide->pop_back();
    if (wide->size() == 1 && (*wide)[0] == 0x1A) return std::nullopt;
    line = Utf8(*wide);
  } else if (!std::getline(std::cin, line)) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace kelctl
