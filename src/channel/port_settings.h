// SPDX-License-Identifier: MIT
// Which COM port and rate the application asked for, and opening and closing it. Whether a port
// is open and the rate the PC side of the line runs at are the link's (link::LinkOpen, link.line).
#pragma once
#include <cstdint>

namespace kel::channel {

struct Channel;

constexpr int kPortNameSize = 512;

// The member values are the load state: COM1 at 9600, never configured.
struct PortSettings {
  int32_t portNumber = 1;
  int32_t requestedBaud = 9600;  // as the caller passed it; reply waits derive from it
  int32_t everConfigured = 0;    // 1 from the first PortOpen/PortConfigure on, never cleared
  // The name the port was opened by instead of COM portNumber ("COM3", a path, a URL); empty for
  // COM portNumber as KEL900_COM<n> names it.
  char name[kPortNameSize] = "";
};

// False, with status 25, while no port was ever opened or configured: the test every function that
// talks to the controller makes first.
bool EverConfiguredOrRefuse(Channel& ch);

// The standard rate that rate / 100 names, or `current` when it names none.
int32_t StandardRateFor(int32_t rate, int32_t current);
// Sets the line to the standard rate that `rate` names (or leaves it), moving an open port to it.
void SetLineRateFor(Channel& ch, int32_t rate);

// PortOpen, PortConfigure and PortClose: 1 or 0 with the status. `name` (a device path, a URL,
// "COM3") is the port opened instead of COM `port` when it is not nullptr.
int32_t OpenPort(Channel& ch, int32_t port);
int32_t ConfigurePort(Channel& ch, int32_t port, const char* name, int32_t baudRate);
int32_t ClosePort(Channel& ch);

}  // namespace kel::channel
