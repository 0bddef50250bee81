// SPDX-License-Identifier: MIT
// The console's input on Windows: where standard input is a console, the console's own line
// editing (ReadConsoleW in line mode: the arrow keys, Home and End, F7 for the history of this
// session, F8 to search it) with a prompt; otherwise (a pipe or a file) plain lines, so that
// scripts can pipe commands in. No history file: the console keeps the history for its window.
//
// Ctrl-C at the prompt: the control handler (on a thread of its own) calls Interrupt(), and the
// line is dropped and prompted for again. The system's console ends the read with nothing read;
// Wine's goes on reading, so Interrupt() also types an Enter that ends it. Tab has no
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
// Set by Interrupt(): the read that ended was a Ctrl-C, not a line or the end of input; then
// gEnterTyped once its Enter is in the input buffer.
HANDLE gInterrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
HANDLE gEnterTyped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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

void ConsoleInput::Interrupt() {
  SetEvent(gInterrupted);  // first: the line the Enter ends is known to be dropped
  std::fputs("^C", stdout);
  std::fflush(stdout);
  INPUT_RECORD enter[2] = {};
  for (INPUT_RECORD& record : enter) {
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    record.Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  enter[0].Event.KeyEvent.bKeyDown = TRUE;
  DWORD written = 0;
  WriteConsoleInputW(Input(), enter, 2, &written);
  SetEvent(gEnterTyped);
}

std::optional<std::string> ConsoleInput::ReadLine() {
  std::string line;
  if (interactive_) {
    std::optional<std::wstring> wide;
    for (;;) {
      ResetEvent(gInterrupted);
      ResetEvent(gEnterTyped);
      atPrompt_.store(true);
      std::fputs(kPrompt, stdout);
      std::fflush(stdout);
      wide = ReadConsoleLine();
      bool interrupted = false;
      if (wide) {
        interrupted = WaitForSingleObject(gInterrupted, 0) == WAIT_OBJECT_0;  // ended by its Enter
      } else if (WaitForSingleObject(gInterrupted, kInterruptWaitMs) == WAIT_OBJECT_0) {
        // Still at the prompt while the handler of the Ctrl-C that ended the read comes; its Enter
        // is not the next line.
        interrupted = true;
        WaitForSingleObject(gEnterTyped, kInterruptWaitMs);
        FlushConsoleInputBuffer(Input());
        std::fputs("\n", stdout);
      }
      atPrompt_.store(false);
      if (!interrupted) break;
      std::fflush(stdout);  // the line typed so far is dropped, as in a shell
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
