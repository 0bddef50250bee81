// SPDX-License-Identifier: MIT
// What the two network kinds share: their bounds and how they say why an open failed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transport/transport.h"

namespace kel::transport::tcp {

// An unreachable host or a refused connection fails the open within this bound, never hangs.
constexpr uint32_t kConnectBoundMs = 3000;

// A server that has just ended a session (ours, a moment ago) may still be closing its device and
// refuse the next one: a refused open is tried again, every kRefusalPauseMs, for this long.
constexpr uint32_t kRefusalRetryMs = 1500;
constexpr uint32_t kRefusalPauseMs = 50;

enum class Attempt { Opened, RefusedByServer, Failed };

// Runs `attempt()` until it does not end in RefusedByServer or kRefusalRetryMs have passed.
template <typename TryOnce>
Attempt RetryWhileRefused(TryOnce attempt) {
  const uint32_t since = platform::TickCount();
  for (;;) {
    const Attempt outcome = attempt();
    if (outcome != Attempt::RefusedByServer || platform::TickCount() - since >= kRefusalRetryMs)
      return outcome;
    platform::SleepMilliseconds(kRefusalPauseMs);
  }
}

struct Socket;

// The open of a network port, which the raw TCP kind makes and RFC 2217 makes on top of it:
// connects `socket` to its host within kConnectBoundMs, and runs `handshake` on the
// new connection (the raw kind's verdict window, RFC 2217's negotiation), again while the server
// refuses. False when no attempt ends Opened: `socket` is closed and "Unable to open COM<n>
// (<name>): <reason>" is in the debug output. `connectedAt`, when given, receives the tick at which
// the connection that opened was made.
using Handshake = Attempt (*)(void* context, char* reason, size_t capacity);
bool OpenConnection(int32_t portNumber, const PortName& name, WriteBound write, Socket& socket,
                    Handshake handshake, void* context, uint32_t* connectedAt = nullptr);

// A caller's wait on the connection for at most `ms` (the wake-up is not for it): Received when the
// socket is readable.
WaitOutcome AwaitReadable(Socket& socket, uint32_t ms);

// A server that cannot open its device still accepts, sends a line of text and closes: `text` (what
// it sent, `length` bytes) goes into `reason` as printable characters.
void DescribeServerRefusal(const uint8_t* text, size_t length, char* reason, size_t capacity);

}  // namespace kel::transport::tcp
