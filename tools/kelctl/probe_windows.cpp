// SPDX-License-Identifier: MIT
// `kelctl probe` on Windows: the COM port opened exclusively (a port another program holds is
// refused by the system and skipped), at each rate one CR, the prompt looked for within a bound.
#include <windows.h>

#include <chrono>
#include <string>

#include "tool_limits.h"
#include "probe.h"

namespace kelctl {
namespace {

using Clock = std::chrono::steady_clock;

// The reply to a CR is "\r\n>": its line time at the rate, plus what a controller takes to answer.
std::chrono::milliseconds AnswerBound(int rate) {
  constexpr int kReplyBits = 3 * 10;
  return std::chrono::milliseconds(150 + kReplyBits * 1000 / rate);
}

// COM3 and \\.\COM3 alike open as \\.\COM3, which reaches COM10 and above too.
std::string DeviceName(const std::string& device) {
  if (device.rfind("\\\\.\\", 0) == 0) return device;
  return "\\\\.\\" + device;
}

std::string Message(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// 8N1 at `rate`, no flow control; a read returns with what came, or after `waitMs` with nothing.
bool SetLine(HANDLE port, int rate, DWORD waitMs) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return false;
  dcb.BaudRate = static_cast<DWORD>(rate);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = dcb.fInX = FALSE;
  dcb.fDsrSensitivity = FALSE;
  if (!SetCommState(port, &dcb)) return false;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = waitMs;
  timeouts.WriteTotalTimeoutConstant = 1000;
  return SetCommTimeouts(port, &timeouts) != 0;
}

// Sends one CR; true when the prompt, at the start of a line, arrives within the bound.
bool AnswersAt(HANDLE port, int rate) {
  const auto bound = AnswerBound(rate);
  const auto deadline = Clock::now() + bound;
  if (!SetLine(port, rate, static_cast<DWORD>(bound.count()))) return false;
  PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  DWORD written = 0;
  if (!WriteFile(port, "\r", 1, &written, nullptr) || written != 1) return false;
  std::string received;
  while (Clock::now() < deadline) {
    char buffer[128];
    DWORD n = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &n, nullptr)) return false;
    received.append(buffer, n);
    if (received.find("\n>") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

const std::vector<int>& ProbeRates() {
  static const std::vector<int> rates = toolcore::ProbeOrder();
  return rates;
}

ProbeResult ProbePort(const std::string& device) {
  if (device.find("://") != std::string::npos) {
    return {ProbeResult::Outcome::Failed, 0, "a network port, not a serial one"};
  }
  const HANDLE port = CreateFileA(DeviceName(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return {ProbeResult::Outcome::Busy, 0, "another program has it open"};
    }
    return {ProbeResult::Outcome::Failed, 0, Message(error)};
  }
  DCB saved{};
  saved.DCBlength = sizeof saved;
  const bool restore = GetCommState(port, &saved) != 0;
  if (!restore) {
    CloseHandle(port);
    return {ProbeResult::Outcome::Failed, 0, "not a serial port"};
  }
  ProbeResult result{ProbeResult::Outcome::Silent, 0, {}};
  for (const int rate : ProbeRates()) {
    if (AnswersAt(port, rate)) {
      result = {ProbeResult::Outcome::Found, rate, {}};
      break;
    }
  }
  SetCommState(port, &saved);
  CloseHandle(port);
  return result;
}

}  // namespace kelctl
