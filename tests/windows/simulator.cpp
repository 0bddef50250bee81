// SPDX-License-Identifier: MIT
#include "simulator.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace kelwin {
namespace {

// Sends commands to the simulator and ser2net and reads back the lines the controller received,
// through files and FIFOs named in the environment. A control call writes its commands with a
// marker to a FIFO, then polls an answer file until the marker turns up; a failure or timeout is
// recorded before AbortCase. For the log, MarkLog stores a byte offset and LinesSinceMark decodes
// the quoted text after it. Offset and marker counter are plain globals without a lock, so these
// calls belong on one thread.
constexpr DWORD kControlTimeoutMs = 5000;
constexpr DWORD kPollMs = 5;
constexpr DWORD kServerTimeoutMs = 15000;

// An unset variable reads as empty text, which atoi turns into 0 for the optional ports.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Binary mode makes the text's size a true byte count, which the log mark relies on. A file that
// cannot be opened gives empty text, so the polling loops try again until their timeout.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(WinePath(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log's text of one line: `<ms> "<text with C escapes>"`.
std::string Unescape(const std::string& quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\' || i + 1 == quoted.size()) {
      out += c;
      continue;
    }
    c = quoted[++i];
    switch (c) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case '0':
        out += '\0';
        break;
      case 'x':
        if (i + 2 < quoted.size()) {
          // For \xff, i stands on the x: the two digits after it give byte 255, and the step of 2
          // leaves i on the last digit for the loop to pass.
          out += static_cast<char>(std::strtol(quoted.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += c;
        break;  // \\ and \"
    }
  }
  return out;
}

size_t gLogMark = 0;
// Counts for both control functions. With the process id it tells a call's marker from those that
// earlier calls or other case processes left in the answer file.
int gSyncCount = 0;

}  // namespace

std::string WinePath(const std::string& unixPath) {
  return !unixPath.empty() && unixPath[0] == '/' ? "Z:" + unixPath : unixPath;
}

bool SimulatorConfigured() { return !Environment("KEL900_SIM_CONTROL").empty(); }
int SimPort() {
  const std::string port = Environment("KEL900_SIM_PORT");
  return port.empty() ? 7 : std::atoi(port.c_str());
}
int SimHighPort() { return std::atoi(Environment("KEL900_SIM_HIGH_PORT").c_str()); }
bool ModemShimLoaded() { return Environment("KEL900_MODEM_SHIM") == "1"; }

void SimControl(const std::vector<std::string>& commands) {
  const std::string marker = "kel900-win-tests-sync-" + std::to_string(++gSyncCount) + "-" +
                             std::to_string(GetCurrentProcessId());
  std::string text;
  for (const std::string& command : commands) text += command + "\n";
  text += marker + "\n";
  std::FILE* fifo = std::fopen(WinePath(Environment("KEL900_SIM_CONTROL")).c_str(), "wb");
  if (fifo == nullptr) {
    RecordFailure(__FILE__, __LINE__, "cannot open the simulator's control FIFO");
    AbortCase();
  }
  std::fwrite(text.data(), 1, text.size(), fifo);
  std::fclose(fifo);
  const std::string errors = Environment("KEL900_SIM_ERRORS");
  const DWORD start = GetTickCount();
  while (ReadWholeFile(errors).find(marker) == std::string::npos) {
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps to 0.
    if (GetTickCount() - start > kControlTimeoutMs) {
      RecordFailure(__FILE__, __LINE__, "the simulator did not take the knobs: " + text);
      AbortCase();
    }
    Sleep(kPollMs);
  }
}

const char* NameOf(NetworkKind kind) {
  return kind == NetworkKind::RawTcp ? "raw TCP" : "RFC 2217";
}

int NetworkPort(NetworkKind kind) {
  return std::atoi(Environment(kind == NetworkKind::RawTcp ? "KEL900_SIM_RAW_TCP_PORT"
                                                           : "KEL900_SIM_RFC2217_PORT")
                       .c_str());
}

void Ser2netControl(const std::string& command) {
  const std::string marker = "kel900-win-tests-ser2net-" + std::to_string(++gSyncCount) + "-" +
                             std::to_string(GetCurrentProcessId());
  const std::string text = command + " " + marker + "\n";
  std::FILE* fifo = std::fopen(WinePath(Environment("KEL900_SER2NET_CONTROL")).c_str(), "wb");
  if (fifo == nullptr) {
    RecordFailure(__FILE__, __LINE__, "cannot open ser2net's control FIFO");
    AbortCase();
  }
  std::fwrite(text.data(), 1, text.size(), fifo);
  std::fclose(fifo);
  const std::string answers = Environment("KEL900_SER2NET_ACK");
  const DWORD start = GetTickCount();
  for (;;) {
    const std::string seen = ReadWholeFile(answers);
    // Success is looked for before the deadline, so an answer found in the last read still counts.
    // A reported failure ends the wait at once.
    if (seen.find(marker + " ok") != std::string::npos) return;
    if (seen.find(marker + " failed") != std::string::npos ||
        GetTickCount() - start > kServerTimeoutMs) {
      RecordFailure(__FILE__, __LINE__, "ser2net did not " + command);
      AbortCase();
    }
    Sleep(kPollMs);
  }
}

void MarkLog() { gLogMark = ReadWholeFile(Environment("KEL900_SIM_LOG")).size(); }

std::vector<std::string> LinesSinceMark() {
  const std::string log = ReadWholeFile(Environment("KEL900_SIM_LOG"));
  std::vector<std::string> lines;
  // A log no longer than the mark gives no lines; substr would throw for a mark past the end.
  std::istringstream in(log.size() > gLogMark ? log.substr(gLogMark) : "");
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close == open) continue;
    // In 12 "PRA" the quotes are at 3 and 7, so three characters from 4 on are taken.
    lines.push_back(Unescape(line.substr(open + 1, close - open - 1)));
  }
  return lines;
}

}  // namespace kelwin
