// SPDX-License-Identifier: MIT
// What the Windows tests share beside the remote simulator: the environment and files the run
// script provides, which tests run only in the local run, a second handle on the simulator's
// device, and ser2net's stop and start. From the environment:
//   KEL900_TEST_PORT_KIND  local, raw-tcp or rfc2217: what the library's COM7 is in this run
//                          (PortKind() in sim_fixture.h)
//   KEL900_SIM_PORT        the COM number that names the simulator's pty itself (default 7)
//   KEL900_SIM_HIGH_PORT   a COM number above 9 that names the same pty (optional)
//   KEL900_MODEM_SHIM      "1" when the pty modem-line shim is preloaded into Wine
//   KEL900_COM8, KEL900_COM9  ser2net's socket:// and rfc2217:// ports in front of the pty
//   KEL900_SER2NET_CONTROL a FIFO that takes "stop MARKER" and "start MARKER" lines
//   KEL900_SER2NET_ACK     the file where each is answered with "MARKER ok" or "MARKER failed"
#pragma once
#include <winsock2.h>  // before windows.h, which it includes

#include <string>

namespace kel::testing {

std::string EnvironmentValue(const char* name);  // empty when unset

// A Unix path as Wine sees it, through the Z: drive; other paths as they are.
std::string WinePath(const std::string& unixPath);
// The whole file (a Unix path); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Why a test that runs once, in the local run, skips here; empty when this is the local run.
std::string NotTheLocalRun();

int SimDevicePort();
int SimHighPort();  // 0 when none is mapped
bool ModemShimLoaded();

// A second handle on the simulator's pty, opened by its own COM name beside the library's handle
// (Wine does not make COM ports exclusive): the modem lines the device has now.
class DeviceObserver {
 public:
  DeviceObserver();
  ~DeviceObserver();
  DeviceObserver(const DeviceObserver&) = delete;
  DeviceObserver& operator=(const DeviceObserver&) = delete;

  bool Opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  // MS_DSR_ON and the others; false when the port cannot tell (a pty without the modem shim).
  bool ModemStatus(DWORD* status) const;

 private:
  HANDLE handle_;
};

// Stops ser2net or starts it again ("stop", "start") and returns once that is done and, after a
// start, both its ports listen. A test failure when the helper does not answer.
void Ser2netControl(const std::string& command);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call; 0 on failure.
int FreeTcpPort();

// CPU time this process has used, in milliseconds.
double ProcessCpuMilliseconds();

}  // namespace kel::testing
