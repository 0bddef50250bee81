// SPDX-License-Identifier: MIT
// A descriptor that poll() sees readable once it has been raised, until it is lowered: the receive
// threads of the POSIX transports wait on it beside their port. The closer raises it for good (the
// receive thread ends once it has seen it); a caller that wants the port for itself raises it too,
// and the receive thread lowers it before it looks at why it was woken. One per open port, closed
// with it, so a forked child that closes its copy disturbs nobody.
#pragma once

namespace kel::platform::posix {

struct WakeDescriptor {
  int readFd;   // what poll() watches; -1 while closed
  int writeFd;  // the same descriptor where the system has one object for both ends
};

// Caller's thread, at open. False (and errno set) when the system refuses one.
bool OpenWakeDescriptor(WakeDescriptor* wake);
// Caller's thread (closing). Never blocks; every later poll() sees it readable.
void RaiseWakeDescriptor(const WakeDescriptor& wake);
// Receive thread: no longer readable until raised again. Never blocks.
void LowerWakeDescriptor(const WakeDescriptor& wake);
// Closes this process's copies.
void CloseWakeDescriptor(WakeDescriptor* wake);

}  // namespace kel::platform::posix
