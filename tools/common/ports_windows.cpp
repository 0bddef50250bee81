// SPDX-License-Identifier: MIT
// The Windows list of COM ports: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (e.g. "COM3"),
// the list the serial drivers keep. Tested under Wine by the Windows integration program.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "port_names.h"
#include "ports.h"

namespace toolcore {

std::vector<PortEntry> ListPorts(const std::string& /*root*/) {
  std::vector<PortEntry> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  const std::map<int, std::string> mappings = ComMappings();
  for (DWORD index = 0;; ++index) {
    char valueName[256];
    DWORD valueNameSize = sizeof valueName;
    BYTE data[256];
    DWORD dataSize = sizeof data - 1;
    DWORD type = 0;
    if (RegEnumValueA(key, index, valueName, &valueNameSize, nullptr, &type, data, &dataSize) !=
        ERROR_SUCCESS)
      break;
    if (type != REG_SZ) continue;
    data[dataSize] = 0;
    PortEntry port;
    port.device = reinterpret_cast<const char*>(data);
    port.name = port.device;
    port.driver = valueName;  // e.g. \Device\Serial0 or \Device\VCP0: the driver's device object
    if (port.device.size() > 3 && _strnicmp(port.device.c_str(), "COM", 3) == 0) {
      const int number = std::atoi(port.device.c_str() + 3);
      if (number > 0 && mappings.count(number) == 0)
        port.com.push_back(number);  // \\.\COM<n> while unset
    }
    for (const auto& [number, value] : mappings) {
      if (_stricmp(value.c_str(), port.device.c_str()) == 0 ||
          _stricmp(value.c_str(), ("\\\\.\\" + port.device).c_str()) == 0) {
        port.com.push_back(number);
      }
    }
    std::sort(port.com.begin(), port.com.end());
    ports.push_back(port);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
    return a.device.size() != b.device.size() ? a.device.size() < b.device.size()
                                              : a.device < b.device;
  });
  return ports;
}

}  // namespace toolcore
