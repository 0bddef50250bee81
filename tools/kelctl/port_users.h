// SPDX-License-Identifier: MIT
// Who has a serial device open: `kelctl probe` leaves a port alone while a process is attached to
// it (a getty, a terminal program), not only when one holds its lock.
#pragma once
#include <optional>
#include <string>

namespace kelctl {

struct PortUser {
  int pid;
  std::string command;  // its name, e.g. "agetty"
};

// A process other than this one with `device` open, or nothing. A process that also holds the
// master side of a pseudo-terminal is the far end of that line (a simulator, socat), not a user.
// Processes whose open files this user may not see are not counted.
std::optional<PortUser> FindPortUser(const std::string& device);

}  // namespace kelctl
