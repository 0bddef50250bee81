// SPDX-License-Identifier: MIT
#include "windows/windows_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

constexpr std::chrono::seconds kSer2netTimeout{15};
constexpr DWORD kPollMs = 5;

}  // namespace

std::string WinePath(const std::string& unixPath) {
  return !unixPath.empty() && unixPath[0] == '/' ? "Z:" + unixPath : unixPath;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(WinePath(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string NotTheLocalRun() {
  const std::string kind = PortKind();
  if (kind == "local") return "";
  return "runs once, in the local run (this run's port is " + kind + ")";
}

int SimDevicePort() {
  const std::string port = EnvironmentValue("KEL900_SIM_PORT");
  return port.empty() ? 7 : std::atoi(port.c_str());
}

int SimHighPort() { return std::atoi(EnvironmentValue("KEL900_SIM_HIGH_PORT").c_str()); }

bool ModemShimLoaded() { return EnvironmentValue("KEL900_MODEM_SHIM") == "1"; }

DeviceObserver::DeviceObserver() {
  const std::string name = "\\\\.\\COM" + std::to_string(SimDevicePort());
  handle_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
}

DeviceObserver::~DeviceObserver() {
  if (Opened()) CloseHandle(handle_);
}

bool DeviceObserver::ModemStatus(DWORD* status) const {
  return GetCommModemStatus(handle_, status) != 0;
}

void Ser2netControl(const std::string& command) {
  static int count = 0;
  const std::string marker = "kel900-gtest-ser2net-" + std::to_string(++count) + "-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount());
  const std::string control = EnvironmentValue("KEL900_SER2NET_CONTROL");
  ASSERT_FALSE(control.empty()) << "KEL900_SER2NET_CONTROL is not set";
  std::FILE* fifo = std::fopen(WinePath(control).c_str(), "wb");
  ASSERT_NE(fifo, nullptr) << "cannot open ser2net's control FIFO";
  const std::string line = command + " " + marker + "\n";
  std::fwrite(line.data(), 1, line.size(), fifo);
  std::fclose(fifo);
  const std::string answers = EnvironmentValue("KEL900_SER2NET_ACK");
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::string seen = ReadWholeFile(answers);
    if (seen.find(marker + " ok") != std::string::npos) return;
    ASSERT_EQ(seen.find(marker + " failed"), std::string::npos) << "ser2net did not " << command;
    ASSERT_LT(std::chrono::steady_clock::now() - start, kSer2netTimeout)
        << "no answer to ser2net " << command;
    Sleep(kPollMs);
  }
}

int FreeTcpPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  int port = 0;
  if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return port;
}

double ProcessCpuMilliseconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

}  // namespace kel::testing
