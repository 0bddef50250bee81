// SPDX-License-Identifier: MIT
#include "windows/remote_simulator.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kel::testing {
namespace {

constexpr std::chrono::milliseconds kControlTimeout{5000};
constexpr DWORD kPollMs = 5;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A Unix path as Wine sees it, through the Z: drive.
std::string WinePath(const std::string& unixPath) {
  return !unixPath.empty() && unixPath[0] == '/' ? "Z:" + unixPath : unixPath;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(WinePath(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of one log line, `<ms> "<text with C escapes>"`, unescaped.
std::string Unescape(const std::string& quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c != '\\' || i + 1 == quoted.size()) {
      out += c;
      continue;
    }
    const char escaped = quoted[++i];
    switch (escaped) {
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
          out += static_cast<char>(std::strtol(quoted.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += escaped;  // \\ and \"
        break;
    }
  }
  return out;
}

int gSyncCount = 0;

}  // namespace

void RemoteSimulator::Control(const std::vector<std::string>& commands) {
  const std::string marker = "kel900-gtest-sync-" + std::to_string(++gSyncCount) + "-" +
                             std::to_string(GetCurrentProcessId());
  std::string text;
  for (const std::string& command : commands) text += command + "\n";
  text += marker + "\n";
  const std::string control = Environment("KEL900_SIM_CONTROL");
  ASSERT_FALSE(control.empty()) << "KEL900_SIM_CONTROL names no simulator";
  std::FILE* fifo = std::fopen(WinePath(control).c_str(), "wb");
  ASSERT_NE(fifo, nullptr) << "cannot open the simulator's control FIFO";
  std::fwrite(text.data(), 1, text.size(), fifo);
  std::fclose(fifo);
  // The simulator reports every line it does not understand, in order: once the marker is there,
  // every command before it was applied.
  const std::string errors = Environment("KEL900_SIM_ERRORS");
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::string seen = ReadWholeFile(errors);
    if (seen.find(marker) != std::string::npos) {
      for (const std::string& command : commands) {
        EXPECT_EQ(seen.find(": " + command + "\n"), std::string::npos)
            << "the simulator refused: " << command;
      }
      return;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, kControlTimeout)
        << "the simulator did not take the knobs: " << text;
    Sleep(kPollMs);
  }
}

void RemoteSimulator::SetPortInputs(char port, int value) {
  Control({std::string("inputs ") + port + " " + std::to_string(value)});
}

void RemoteSimulator::ResetFaults() {
  Control({"silent off", "delay 0", "chunk 0 0", "noise", "overlong 0", "clearscripts"});
}

void RemoteSimulator::ClearLog() { logMark_ = ReadWholeFile(Environment("KEL900_SIM_LOG")).size(); }

std::vector<std::string> RemoteSimulator::Lines() const {
  const std::string log = ReadWholeFile(Environment("KEL900_SIM_LOG"));
  std::vector<std::string> lines;
  std::istringstream in(log.size() > logMark_ ? log.substr(logMark_) : "");
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close == open) continue;
    lines.push_back(Unescape(line.substr(open + 1, close - open - 1)));
  }
  return lines;
}

}  // namespace kel::testing
