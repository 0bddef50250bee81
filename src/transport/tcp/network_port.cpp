// SPDX-License-Identifier: MIT
#include "transport/tcp/network_port.h"

#include <cstdio>

#include "platform/platform.h"
#include "transport/tcp/socket.h"

namespace kel::transport::tcp {

WaitOutcome AwaitReadable(Socket& socket, uint32_t ms) {
  switch (WaitReadable(socket, BoundedWaitMs(ms), WakeUp::MessagesEnd)) {
    case Readiness::Readable:
      return WaitOutcome::Received;
    case Readiness::TimedOut:
      return WaitOutcome::TimedOut;
    default:
      return WaitOutcome::Woken;
  }
}

void DescribeServerRefusal(const uint8_t* text, size_t length, char* reason, size_t capacity) {
  static const char kLead[] = "the server closed the connection";
  size_t at = static_cast<size_t>(std::snprintf(reason, capacity, "%s", kLead));
  if (at >= capacity) return;
  bool any = false;
  for (size_t i = 0; i < length && at + 4 < capacity; ++i) {
    const uint8_t c = text[i];
    if (c < 0x20 || c >= 0x7f) continue;  // line ends, telnet commands
    if (!any) {
      reason[at++] = ':';
      reason[at++] = ' ';
      any = true;
    }
    reason[at++] = static_cast<char>(c);
  }
  reason[at] = '\0';
}

}  // namespace kel::transport::tcp
