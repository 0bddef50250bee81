// SPDX-License-Identifier: MIT
// Which COM port and rate the application asked for, and the open connection.
#pragma once
#include <cstdint>

namespace kel::channel {

struct PortSettings {
  int32_t lineBaud;      // one of the nine standard rates: what the PC side of the line runs at
  int32_t connectionId;  // the open link's id, -1 when no port is open
  int32_t portNumber;
  int32_t requestedBaud;   // as the caller passed it; reply waits derive from it
  int32_t everConfigured;  // 1 from the first PortOpen/PortConfigure on, never cleared
};

extern PortSettings gPortSettings;
// COM1 at 9600, no port open, never configured. Leaves the link alone.
void ResetPortSettingsToLoad();

// False, with status 25, while no port was ever opened or configured: the test every function that
// talks to the controller makes first.
bool EverConfiguredOrRefuse();

// Sets lineBaud to the standard rate that rate / 100 names, or leaves it.
void NormaliseBaud(int32_t rate);
// Moves the open port to lineBaud; nothing when no port is open or none was ever configured.
void ApplyLineBaud();

}  // namespace kel::channel
