// SPDX-License-Identifier: MIT
// Which COM port and rate the application asked for. Whether a port is open and the rate the PC
// side of the line runs at are the link's (link::LinkOpen, link::gLink.line).
#pragma once
#include <cstdint>

namespace kel::channel {

// The member values are the load state: COM1 at 9600, never configured.
struct PortSettings {
  int32_t portNumber = 1;
  int32_t requestedBaud = 9600;  // as the caller passed it; reply waits derive from it
  int32_t everConfigured = 0;    // 1 from the first PortOpen/PortConfigure on, never cleared
};

// The port part of the library's state record.
extern PortSettings& gPortSettings;

// False, with status 25, while no port was ever opened or configured: the test every function that
// talks to the controller makes first.
bool EverConfiguredOrRefuse();

// The standard rate that rate / 100 names, or `current` when it names none.
int32_t StandardRateFor(int32_t rate, int32_t current);
// Sets the line to the standard rate that `rate` names (or leaves it), moving an open port to it.
void SetLineRateFor(int32_t rate);

}  // namespace kel::channel
