// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <cstdio>

namespace kelwin {

// Gives test cases printable line lists, a known simulator state to start from, and a second
// handle that watches the port while the library drives it. In the printed form, bytes outside
// 0x20 to 0x7E become hex, so a carriage return shows as \x0D.
std::string Describe(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    for (unsigned char c : lines[i]) {
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
      }
    }
    out += '"';
  }
  return out + "]";
}

void RequireSimulator() {
  if (!SimulatorConfigured()) Skip("no simulator (run through run_wine_tests.sh)");
}

void OpenSimPort(Library& kel) {
  // Knobs an earlier case may have left set.
  SimControl(
      {"silent off", "clearscripts", "delay 0", "chunk 0 0", "noise", "overlong 0", "inputs A 0"});
  ASSERT(kel.PortOpen(SimPort()) == 1);
  // Marked after the open, so a later LinesSinceMark leaves out what was logged before.
  MarkLog();
}

PortObserver::PortObserver(int port) {
  // The device prefix is needed for ports above COM9.
  const std::string name = "\\\\.\\COM" + std::to_string(port);
  handle_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
}

PortObserver::~PortObserver() {
  if (Opened()) CloseHandle(handle_);
}

DWORD PortObserver::BaudRate() const {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  // 0 stands for a state that could not be read.
  return GetCommState(handle_, &dcb) ? dcb.BaudRate : 0;
}

bool PortObserver::ModemStatus(DWORD* status) const {
  return GetCommModemStatus(handle_, status) != 0;
}

}  // namespace kelwin
