// SPDX-License-Identifier: MIT
#include "link/serial_link.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "link/reply_sink.h"
#include "link/ticks.h"

namespace kel::link {
namespace {

constexpr uint32_t kReceiveChunk = 80;
constexpr const char kIoPendingLine[] = "\n\rIO Pending";
constexpr const char kEventFailedText[] = "Failed to create event for thread!";
constexpr const char kEventFailedCaption[] = "TTY Error!";

// Who reads the port: link.lineReader.
constexpr uint32_t kNobodyReads = 0;    // between transactions, while the receive thread lingers
constexpr uint32_t kReceiverReads = 1;  // the receive thread polls the port
constexpr uint32_t kCallerReads = 2;    // a transaction's caller polls the port
constexpr uint32_t kCallerAsks = 4;     // with kReceiverReads: a caller waits for the port
// kReceiverGone (serial_link.h): no receive thread runs, nobody reads.

// After a transaction the receive thread leaves the port alone this long before it polls it again.
// Commands that follow each other closer than that (a loop of commands, a motor move's queries)
// never have to take the port from it, so a transaction costs no thread switch and no wake-up;
// bytes that arrive between transactions (answers owed to earlier lines, chatter) are read at most
// this late (a small part of the owed-answer bound), and a long wait for a silent controller costs
// one wake-up of the thread per linger.
constexpr uint32_t kLingerMs = 20;

// The longest the receive thread reads on without looking at its flags: a peer that streams bytes
// without pause must not keep it from a close or from handing the port to a caller.
constexpr uint32_t kReceiverDrainMs = 20;

// The one way received bytes reach the sink, for the receive thread and for a caller that reads.
// A short read has emptied the queue: what arrives after it wakes the next wait, so no further read
// is needed to find the queue empty. Reading stops at `deadline` (on the platform's tick) or once
// the link closes, whatever is still queued: the next wait returns at once for it.
void DrainReceived(SerialLink& link, uint32_t deadline) {
  uint8_t chunk[kReceiveChunk];
  for (;;) {
    const uint32_t n = ReadBlock(link, chunk, kReceiveChunk);
    if (n == 0) return;
    AppendToReplySink(link, chunk, n);
    if (n < kReceiveChunk) return;
    if (link.connected.load() != 1 || IsPast(platform::TickCount(), deadline)) return;
  }
}

void DrainForReceiver(SerialLink& link) {
  DrainReceived(link, platform::TickCount() + kReceiverDrainMs);
}

bool HandsOverLine(const transport::Port& port) {
  return port.kind->nudge != nullptr && port.kind->awaitReceived != nullptr;
}

void NoteReceiverGone(SerialLink& link) {
  link.lineReader.store(kReceiverGone);
  platform::WakeWordWaiters(link.lineReader);
}

// Returns once the receive thread holds the port again (true), or the link closes (false): when
// no transaction has held the port for kLingerMs.
bool AwaitIdleLine(SerialLink& link) {
  for (;;) {
    if (link.connected.load() != 1) return false;
    uint32_t reader = link.lineReader.load();
    if (reader != kNobodyReads) {
      platform::AwaitWordChange(link.lineReader, reader, kLingerMs);
      continue;
    }
    const uint32_t idle = platform::TickCount() - link.lineReleasedAt.load();
    if (idle < kLingerMs) {
      platform::AwaitWordChange(link.lineReader, kNobodyReads, kLingerMs - idle);
    } else if (link.lineReader.compare_exchange_strong(reader, kReceiverReads)) {
      return true;
    }
  }
}

void ReceiveUntilClosed(SerialLink& link) {
  transport::Port& port = link.port;
  if (!HandsOverLine(port)) {
    while (link.connected.load() == 1) {
      if (port.kind->waitForReceivedOrWake(port) == transport::WaitOutcome::Received)
        DrainForReceiver(link);
    }
    return;
  }
  do {
    while (link.connected.load() == 1 && (link.lineReader.load() & kCallerAsks) == 0) {
      if (port.kind->waitForReceivedOrWake(port) == transport::WaitOutcome::Received)
        DrainForReceiver(link);
    }
    if (link.connected.load() != 1) return;
    link.lineReader.store(kCallerReads);  // the asking caller reads from here on
    platform::WakeWordWaiters(link.lineReader);
  } while (AwaitIdleLine(link));
}

void ReaderThread(void* argument) {
  SerialLink& link = *static_cast<SerialLink*>(argument);
  transport::Port& port = link.port;
  const ReceiverStartFault fault = link.receiverStartFault.load();
  if (fault == ReceiverStartFault::Event || !port.kind->createReceiverEvent(port)) {
    platform::ShowMessageBox(kEventFailedText, kEventFailedCaption);
  } else {
    if (fault != ReceiverStartFault::Mask && port.kind->armReceiver(port)) ReceiveUntilClosed(link);
    port.kind->closeReceiverEvent(port);
  }
  NoteReceiverGone(link);
}

void MarkClosed(SerialLink& link) {
  link.port = transport::Port{nullptr, nullptr, transport::kInvalidPort};
  link.portHandle = transport::kInvalidPort;
}

void AbandonOpen(SerialLink& link) {
  link.connected.store(0);
  link.lineReader.store(kReceiverGone);
  link.port.kind->close(link.port);
  MarkClosed(link);
}

}  // namespace

void SetLinkParameters(uint8_t byteSize, uint8_t parity, int32_t ctsRtsFlow, int32_t dsrDtrFlow,
                       int32_t xonXoffFlow, ReplySink* replySink) {
  gLink.line.byteSize = byteSize;
  gLink.line.parity = parity;
  gLink.line.stopBits = 0;
  gLink.line.ctsRtsFlow = ctsRtsFlow != 0;
  gLink.line.dsrDtrFlow = dsrDtrFlow != 0;
  gLink.line.xonXoffFlow = xonXoffFlow != 0;
  gLink.replySink = replySink;
}

int32_t OpenLink(int32_t portNumber) {
  if (gLink.portHandle != transport::kInvalidPort) return -1;
  // Opens, prepares the port and applies the line settings; a failure leaves nothing open.
  if (!transport::Open(gLink.port, portNumber, gLink.line, WriteBoundFor(gLink.line.baudRate))) {
    MarkClosed(gLink);
    return -1;
  }
  gLink.portHandle = gLink.port.id;
  gLink.openerProcess = platform::CurrentProcessId();

  gLink.connected.store(1);
  // The receive thread holds the port from its start (it reads the answers to the open's requests).
  gLink.lineReader.store(kReceiverReads);
  // CloseLink awaits the thread through its handle, so a thread that ends at once (the link is then
  // open without a receiver) is simply found ended.
  if (!platform::StartThread(ReaderThread, &gLink, &gLink.threadHandle)) {
    gLink.threadHandle = 0;
    AbandonOpen(gLink);
    return -1;
  }
  gLink.port.kind->raiseDtr(gLink.port);
  return gLink.portHandle;
}

int32_t CloseLink() {
  if (gLink.portHandle == transport::kInvalidPort) return 0;
  transport::Port& port = gLink.port;
  if (gLink.openerProcess != platform::CurrentProcessId()) {
    // A forked child: its copy of `connected`, the thread handle and the wake-up belong to the
    // opener's thread, which does not run here. Nothing reaches the opener's port or receiver.
    port.kind->forget(port);
    gLink.threadHandle = 0;
    MarkClosed(gLink);
    return 1;
  }
  gLink.connected.store(0);
  platform::WakeWordWaiters(gLink.lineReader);  // a lingering receive thread
  port.kind->wake(port);
  if (gLink.threadHandle != 0) {
    platform::AwaitThreadEnd(gLink.threadHandle);
    gLink.threadHandle = 0;
  }
  port.kind->dropDtr(port);
  port.kind->purge(port);
  port.kind->close(port);
  MarkClosed(gLink);
  return 1;
}

bool LinkOpen() { return gLink.portHandle != transport::kInvalidPort; }

bool LinkOpenInThisProcess() {
  return gLink.portHandle != transport::kInvalidPort &&
         gLink.openerProcess == platform::CurrentProcessId();
}

void ChangeLinkSpeed(int32_t baudRate) {
  gLink.line.baudRate = baudRate;
  if (!LinkOpenInThisProcess()) return;
  // A network kind awaits the answers to its rate request from the receive thread: it takes the
  // port back now rather than at the end of its linger.
  if (HandsOverLine(gLink.port) && gLink.lineReader.load() == kNobodyReads) {
    gLink.lineReleasedAt.store(platform::TickCount() - kLingerMs);
    platform::WakeWordWaiters(gLink.lineReader);
  }
  gLink.port.kind->changeRate(gLink.port, baudRate, WriteBoundFor(baudRate));
}

int32_t WriteBlock(SerialLink& link, const uint8_t* data, int32_t length, int32_t* sent) {
  if (sent != nullptr) *sent = 0;
  if (link.portHandle == transport::kInvalidPort ||
      link.openerProcess != platform::CurrentProcessId())
    return 0;
  int32_t written = 0;
  const transport::WriteOutcome outcome = link.port.kind->write(link.port, data, length, &written);
  if (sent != nullptr) *sent = outcome == transport::WriteOutcome::FailedToStart ? 0 : written;
  if (outcome == transport::WriteOutcome::FailedToStart) return 0;
  if (outcome == transport::WriteOutcome::Pended) {
    char line[128];
    if (written == length) {
      std::snprintf(line, sizeof line, "\n%ld bytes written", static_cast<long>(written));
    } else {
      std::snprintf(line, sizeof line, "\nProbable Write Timeout: Total of %ld bytes sent",
                    static_cast<long>(written));
    }
    platform::DebugOutput(line);
  }
  return 1;
}

uint32_t ReadBlock(SerialLink& link, uint8_t* destination, uint32_t most) {
  bool pended = false;
  const uint32_t n = link.port.kind->readQueued(link.port, destination, most, &pended);
  if (pended) platform::DebugOutput(kIoPendingLine);
  return n;
}

void AppendToReplySink(SerialLink& link, const uint8_t* chunk, uint32_t count) {
  if (link.replySink != nullptr) link.replySink->Append(chunk, count, Now());
}

void TakeLine(SerialLink& link) {
  if (!HandsOverLine(link.port)) return;
  uint32_t reader = link.lineReader.load();
  for (;;) {
    if (reader == kCallerReads) break;  // handed over (or still ours)
    if (reader == kReceiverGone) return;
    if (reader == kNobodyReads) {
      if (link.lineReader.compare_exchange_weak(reader, kCallerReads)) break;
      continue;
    }
    if (reader == kReceiverReads) {
      if (!link.lineReader.compare_exchange_weak(reader, kReceiverReads | kCallerAsks)) continue;
      link.port.kind->nudge(link.port);
      reader = kReceiverReads | kCallerAsks;
    }
    platform::AwaitWordChange(link.lineReader, reader, platform::kWaitForever);
    reader = link.lineReader.load();
  }
  // What arrived while nobody read comes before the transaction's lines; a stream of it is read on
  // by the transaction's waits.
  DrainReceived(link, platform::TickCount() + kReceiverDrainMs);
}

void ReleaseLine(SerialLink& link) {
  if (link.lineReader.load() != kCallerReads) return;
  link.lineReleasedAt.store(platform::TickCount());
  link.lineReader.store(kNobodyReads);
}

void AwaitArrivals(SerialLink& link, uint32_t ms) {
  if (link.lineReader.load() != kCallerReads) {
    platform::AwaitReplySignal(ms);
    return;
  }
  const uint32_t deadline = platform::TickCount() + ms;
  if (link.port.kind->awaitReceived(link.port, ms) == transport::WaitOutcome::Received)
    DrainReceived(link, deadline);
}

void SetReceiverStartFaultForTesting(ReceiverStartFault fault) {
  gLink.receiverStartFault.store(fault);
}

}  // namespace kel::link
