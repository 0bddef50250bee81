// SPDX-License-Identifier: MIT
// Why a COM port did not open, from the system's own answer to an exclusive open that kelctl
// undoes at once.
#include <windows.h>

#include <string>

#include "open_failure.h"

namespace toolcore {

// Repeats the open and turns the system's error into words. If the open now succeeds, the handle
// serves only to ask whether the device is a serial port, and is closed before any answer is
// returned.
OpenFailure DiagnoseOpenFailure(const std::string& device) {
  if (device.find("://") != std::string::npos) {
    return {"the network port did not connect", "KEL900_DEBUG=1 shows the library's reason"};
  }
  const std::string name = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
  const HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    switch (const DWORD error = GetLastError(); error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return {"no such port", "is the adapter plugged in? `kelctl ports` lists the COM ports"};
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return {"in use: another program has the port open", ""};
      default:
        return {"the system refuses it (error " + std::to_string(error) + ")", ""};
    }
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Fails for a handle that is not a communications device.
  const bool serial = GetCommState(port, &dcb) != 0;
  CloseHandle(port);
  if (!serial) return {"not a serial port", "`kelctl ports` lists the COM ports"};
  return {"the reason is not visible from here", "KEL900_DEBUG=1 shows the library's own"};
}

}  // namespace toolcore
