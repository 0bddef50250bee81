// SPDX-License-Identifier: MIT
// A controller's connection to its port: open, line set-up, the receive thread that fills the
// reply sink (between transactions; during one, the caller reads), block writes, and the close
// protocol. What carries the bytes is the transport the
// port's name chose; the link drives every kind alike.
#pragma once
#include <cstdint>

#include "link/reply_sink.h"
#include "platform/assignable.h"
#include "platform/platform.h"
#include "transport/transport.h"

namespace kel::link {

// The ways the receive thread's start can fail; tests choose one to reach "Open without receiver".
enum class ReceiverStartFault { None, Event, Mask };

// lineReader's value while no receive thread runs: nobody reads the port.
constexpr uint32_t kReceiverGone = 8;

// The member values are the load state: no link open, the line at 9600 8N1 without flow control.
struct SerialLink {
  // The connection id; kInvalidPort while no link is open: the one record of whether a port is
  // open.
  transport::PortHandle portHandle = transport::kInvalidPort;
  // The open transport: its kind and the kind's state.
  transport::Port port = {nullptr, nullptr, transport::kInvalidPort};
  // The receive thread (also once it ended), released by CloseLink.
  platform::ThreadHandle threadHandle = 0;
  platform::AssignableAtomic<int32_t> connected{0};  // the receive thread runs while this is 1
  // What the PC side of the line runs at, the one record of the line rate, and its framing.
  transport::LineSettings line = {9600, 8, 0, 0, false, false, false};
  ReplySink* replySink = nullptr;  // where the receive thread delivers what arrives
  uint32_t openerProcess = 0;      // the process that opened the link (a forked child is not it)
  platform::AssignableAtomic<ReceiverStartFault> receiverStartFault{ReceiverStartFault::None};
  // Which thread reads the port now (serial_link.cpp); nobody while no receive thread runs.
  platform::AssignableAtomic<uint32_t> lineReader{kReceiverGone};
  // The tick at which a transaction last gave the port back, how long the receive thread rests
  // after it (serial_link.cpp), and the timer it rests on.
  platform::AssignableAtomic<uint32_t> lineReleasedAt{0};
  platform::AssignableAtomic<uint32_t> lingerMs{0};
  platform::RestTimer restTimer;
  // What the next open is given besides the name (tests: the loop:// script).
  transport::OpenOptions options;
  // The name the open link holds in the process's claims; empty while none is open.
  char claimedName[transport::kPortTextSize] = "";
};

// The line's framing for the next open (its rate stays as it is) and the sink it delivers to.
void SetLinkParameters(SerialLink& link, uint8_t byteSize, uint8_t parity, int32_t ctsRtsFlow,
                       int32_t dsrDtrFlow, int32_t xonXoffFlow, ReplySink* replySink);
// Opens the port `givenName` names ("COM3", a device path, a URL), or COM `portNumber` when it is
// nullptr. The connection id, or -1: a link is already open, the port is held by another link of
// the process, or it could not be opened and set up.
int32_t OpenLink(SerialLink& link, int32_t portNumber, const char* givenName);
// 1 when an open link was closed, 0 when none was open (and then nothing is touched). In a process
// that did not open the link (a forked child) only that process's copies of the descriptors close:
// the opener's receive thread, DTR, queues and exclusive access stay as they are.
int32_t CloseLink(SerialLink& link);
// True while a link is open (in a forked child too, until it closes its copy).
bool LinkOpen(const SerialLink& link);
// True only in the process that opened the link, while it is open.
bool LinkOpenInThisProcess(const SerialLink& link);
// The line runs at `baudRate` from now: an open link moves to it with the write bound of that rate
// (not in a process that did not open it), a closed one opens at it.
void ChangeLinkSpeed(SerialLink& link, int32_t baudRate);

// The longest a write at `baudRate` may take: the 19200 / rate ms per byte of the driver's write
// time-out (2 ms per byte at 9600, none from 38400 up) plus a fixed margin, so that every write
// ends.
constexpr uint32_t kWriteMarginMs = 500;
constexpr transport::WriteBound WriteBoundFor(int32_t baudRate) {
  return {baudRate > 0 ? 19200u / static_cast<uint32_t>(baudRate) : 0u, kWriteMarginMs};
}

// 1 once the write started (however it ended), 0 when it failed to start (also in a process that
// did not open the link). `sent`, when given, receives the bytes that went out within the write's
// bound (0 when it failed to start).
int32_t WriteBlock(SerialLink& link, const uint8_t* data, int32_t length, int32_t* sent = nullptr);
uint32_t ReadBlock(SerialLink& link, uint8_t* destination, uint32_t most);
// Hands a received chunk to the link's reply sink, stamped with the tick of its arrival.
void AppendToReplySink(SerialLink& link, const uint8_t* chunk, uint32_t count);

// One thread reads the port at a time. Where the kind's read model allows it (HandedOver: every
// kind but loop:// on Windows), a transaction's caller reads the port itself while it awaits its
// answers, and the receive thread reads it between transactions; elsewhere, and on a link whose
// receive thread failed at its start, the receive thread alone reads and the caller awaits the
// reply signal. Caller's thread, before a transaction's first line: takes the port from the receive
// thread and reads what is queued, or does nothing where the receive thread keeps the port.
void TakeLine(SerialLink& link);
// Caller's thread, after the transaction: the receive thread may read the port again once no
// transaction has held it for a while (longer while no answer is owed), without being woken.
void ReleaseLine(SerialLink& link);
// Caller's thread, in a reply wait: blocks at most `ms`, until something arrives (which reaches the
// reply sink before this returns, where the caller reads) or the reply signal rises. True when it
// ended for that; false when a window message, the time or nothing in particular ended it. Either
// way a window message that came during the wait and was not pumped since ends the next one at
// once.
bool AwaitArrivals(SerialLink& link, uint32_t ms);
void SetReceiverStartFaultForTesting(SerialLink& link, ReceiverStartFault fault);

}  // namespace kel::link
