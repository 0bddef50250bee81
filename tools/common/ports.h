// SPDX-License-Identifier: MIT
// The machine's serial ports, for `kelctl ports`, `kelctl probe` and the panel's port list. Linux
// reads sysfs and /dev/serial/by-id (ports_linux.cpp); Windows the registry's list of COM ports
// (ports_windows.cpp).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace toolcore {

struct PortEntry {
  std::string device;  // /dev/ttyUSB0, COM3, or a KEL900_COM<n> value sysfs does not list
  std::string name;    // ttyUSB0
  std::vector<std::string> byId;     // /dev/serial/by-id links to it
  std::string driver;                // empty when unknown
  std::optional<unsigned> vid, pid;  // USB vendor and product
  std::string manufacturer, product, serial;
  std::vector<long long> com;  // COM numbers naming it: KEL900_COM<n>, or the default name of COM n
};

// Linux: every tty below `root` + /sys/class/tty with a device behind it (not virtual consoles,
// ptys or empty 8250 slots), then what the KEL900_COM<n> variables name that sysfs does not list.
// `root` is "/" on a machine, a copy of the layout in tests.
std::vector<PortEntry> ListPorts(const std::string& root);

}  // namespace toolcore
