// SPDX-License-Identifier: MIT
// The socket layer under the network kinds: one connected TCP socket and the wake-up of its receive
// thread, on POSIX sockets or Winsock (the build picks socket_posix.cpp or socket_win32.cpp).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "transport/transport.h"

namespace kel::transport::tcp {

struct Socket {
  PortHandle id;       // the socket as a signed 32-bit value; kInvalidPort while closed
  intptr_t wakeRead;   // POSIX: the wake descriptor's ends; Win32: the wake event and the
  intptr_t wakeWrite;  //   socket's network event
  WriteBound write;
  std::atomic<bool>
      peerGone;  // end of stream or a failure: only the wake-up is awaited from then on
  // Win32: the socket's close was reported (Winsock tells it once); it stays readable until
  // Receive meets the end.
  std::atomic<bool> closeReported{false};
};

// Caller's thread. Resolves `host` (a name or a numeric address) and connects, both within
// `boundMs` (a lookup runs on a thread of its own, so that a resolver that never answers cannot
// hold the open; then each address in turn, within what is left), and sets TCP_NODELAY and
// keepalive so that a dead peer is noticed. False with a reason in `reason` when no address
// connects; nothing stays open.
bool Connect(Socket& socket, const char* host, uint16_t tcpPort, uint32_t boundMs, char* reason,
             size_t reasonCapacity);

// Caller's thread. Sends `length` bytes within the socket's write bound. `written` receives the
// bytes that went out. FailedToStart when the connection is gone.
WriteOutcome Send(Socket& socket, const uint8_t* data, int32_t length, int32_t* written);

// Sends what the socket takes at once, never waiting: the count sent, -1 when the connection is
// gone.
int32_t SendNow(Socket& socket, const uint8_t* data, int32_t length);

// Ends the connection both ways (the peer broke the protocol): from then on it is as gone.
void Disconnect(Socket& socket);

enum class Readiness { Readable, Woken, TimedOut };
// Ends: the wake-up ends the wait (the receive thread's). Ignored: it does not (the caller's own
// reads while no receive thread runs). MessagesEnd: it does not, but a window message that is news
// to the calling thread's queue does (a reply wait of the caller, which pumps on Woken; no window
// messages on POSIX).
enum class WakeUp { Ends, Ignored, MessagesEnd };
// Blocks until bytes (or the end of stream) can be read, Wake was called (where `wake` is Ends), a
// window message came (MessagesEnd), or `timeoutMs` passed (-1: no limit). Once the peer is gone
// only the wake-up is awaited, so a half-closed socket never makes the caller spin. Called by the
// receive thread, or by the caller's thread while none runs or while it holds the port.
Readiness WaitReadable(Socket& socket, int32_t timeoutMs, WakeUp wake = WakeUp::Ends);
// `ms` as a WaitReadable time-out: at most 2^30 ms, never -1.
constexpr int32_t BoundedWaitMs(uint32_t ms) {
  return static_cast<int32_t>(ms < (1u << 30) ? ms : (1u << 30));
}

// Reads at most `most` bytes that have arrived; never waits. The count read; 0 when nothing is
// queued; -1 at the end of stream or a failure (peerGone is then set).
int32_t Receive(Socket& socket, uint8_t* destination, uint32_t most);

// Caller's thread (closing): ends a pending WaitReadable(WakeUp::Ends), and any that begins
// afterwards until a Woken result lowers it again.
void Wake(Socket& socket);

// Whether the caller's thread may read the socket while the receive thread stands aside (it may on
// every system the library builds for).
extern const bool kCallerMayRead;
// Caller's thread, only where kCallerMayRead: ends a pending WaitReadable(WakeUp::Ends) with Woken
// once, so that the receive thread looks at its flags. Every Woken result of
// WaitReadable(WakeUp::Ends) lowers the wake-up again (the closer's too: the receive thread has
// seen it).
void Nudge(Socket& socket);
// Closes the socket and the wake-up.
void Close(Socket& socket);
// A forked child: closes only this process's descriptors; the connection stays the opener's.
void Forget(Socket& socket);

}  // namespace kel::transport::tcp
