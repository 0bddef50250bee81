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

// After a transaction the port stays with the caller this long before the receive thread reads it
// again. Commands that follow each other closer than that (a polling loop, a GUI's timer, a motor
// move's queries) never take the port from the receive thread nor wake it; bytes that arrive
// between them are read by the next transaction before its first line, or by the receive thread
// at most this late. The resting thread sleeps on the link's rest timer, which each transaction's
// end moves to the end of its rest without waking it.
constexpr uint32_t kLingerMs = 200;
// While a line is still owed its answer (after a command that timed out), the rest is this short,
// so that a late answer is read, and stamped, close to its arrival: a small part of the owed-answer
// bound.
constexpr uint32_t kOwedLingerMs = 20;
// Moving the rest timer costs a system call: a transaction's end leaves it alone while it rings at
// most this much before the new rest ends (the thread then sleeps on for the rest of it, once).
constexpr uint32_t kRestTimerSlackMs = 50;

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
  return port.kind->readModel == transport::ReadModel::HandedOver;
}

// The optional operations of the kind: skipped where it has nothing to do.
void Optional(void (*operation)(transport::Port&), transport::Port& port) {
  if (operation != nullptr) operation(port);
}
bool OptionalStep(bool (*operation)(transport::Port&), transport::Port& port) {
  return operation == nullptr || operation(port);
}

void NoteReceiverGone(SerialLink& link) {
  link.lineReader.store(kReceiverGone);
  platform::WakeWordWaiters(link.lineReader);
}

// Returns once the receive thread holds the port again (true), or the link closes (false): when
// no transaction has held the port for the rest that followed the last one. While a transaction
// holds the port the thread sleeps until that transaction's end has set the timer, and rings.
bool AwaitIdleLine(SerialLink& link) {
  for (;;) {
    if (link.connected.load() != 1) return false;
    uint32_t reader = link.lineReader.load();
    if (reader == kNobodyReads) {
      const uint32_t restEnd = link.lineReleasedAt.load() + link.lingerMs.load();
      if (static_cast<int32_t>(platform::TickCount() - restEnd) >= 0) {
        if (link.lineReader.compare_exchange_strong(reader, kReceiverReads)) return true;
        continue;
      }
      // Rung early (its end was left alone): sleep on to the rest's end.
      platform::SetRestTimer(link.restTimer, restEnd);
    }
    platform::AwaitRestTimer(link.restTimer);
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
  if (fault == ReceiverStartFault::Event || !OptionalStep(port.kind->createReceiverEvent, port)) {
    platform::ShowMessageBox(kEventFailedText, kEventFailedCaption);
  } else {
    if (fault != ReceiverStartFault::Mask && OptionalStep(port.kind->armReceiver, port))
      ReceiveUntilClosed(link);
    Optional(port.kind->closeReceiverEvent, port);
  }
  NoteReceiverGone(link);
}

void MarkClosed(SerialLink& link) {
  link.port = transport::Port{nullptr, nullptr, transport::kInvalidPort};
  link.portHandle = transport::kInvalidPort;
  if (link.claimedName[0] != '\0') transport::ReleasePortName(link.claimedName);
  link.claimedName[0] = '\0';
}

void AbandonOpen(SerialLink& link) {
  link.connected.store(0);
  link.lineReader.store(kReceiverGone);
  link.port.kind->close(link.port);
  platform::CloseReplySignal(link.replySink->Signal());
  MarkClosed(link);
}

}  // namespace

void SetLinkParameters(SerialLink& link, uint8_t byteSize, uint8_t parity, int32_t ctsRtsFlow,
                       int32_t dsrDtrFlow, int32_t xonXoffFlow, ReplySink* replySink) {
  link.line.byteSize = byteSize;
  link.line.parity = parity;
  link.line.stopBits = 0;
  link.line.ctsRtsFlow = ctsRtsFlow != 0;
  link.line.dsrDtrFlow = dsrDtrFlow != 0;
  link.line.xonXoffFlow = xonXoffFlow != 0;
  link.replySink = replySink;
}

int32_t OpenLink(SerialLink& link, int32_t portNumber, const char* givenName) {
  if (link.portHandle != transport::kInvalidPort) return -1;
  char text[transport::kPortTextSize];
  const bool named = givenName == nullptr
                         ? transport::ResolvePortText(portNumber, text, sizeof text)
                         : transport::ResolveGivenName(givenName, text, sizeof text, &portNumber);
  if (!named) return -1;
  if (!transport::ClaimPortName(text)) {
    platform::DebugOutput("\nkel900: the port is held by another controller of this process\n");
    return -1;
  }
  std::snprintf(link.claimedName, sizeof link.claimedName, "%s", text);
  platform::ReplySignal& signal = link.replySink->Signal();
  // Opens, prepares the port and applies the line settings; a failure leaves nothing open.
  if (!platform::OpenReplySignal(signal)) {
    MarkClosed(link);
    return -1;
  }
  if (!transport::Open(link.port, portNumber, text, link.line, WriteBoundFor(link.line.baudRate),
                       link.options)) {
    platform::CloseReplySignal(signal);
    MarkClosed(link);
    return -1;
  }
  link.portHandle = link.port.id;
  link.openerProcess = platform::CurrentProcessId();

  link.connected.store(1);
  // The receive thread holds the port from its start (it reads the answers to the open's requests).
  link.lineReader.store(kReceiverReads);
  link.lingerMs.store(kLingerMs);
  if (!platform::OpenRestTimer(link.restTimer)) {
    AbandonOpen(link);
    return -1;
  }
  // CloseLink awaits the thread through its handle, so a thread that ends at once (the link is then
  // open without a receiver) is simply found ended.
  if (!platform::StartThread(ReaderThread, &link, &link.threadHandle)) {
    link.threadHandle = 0;
    platform::CloseRestTimer(link.restTimer);
    AbandonOpen(link);
    return -1;
  }
  Optional(link.port.kind->raiseDtr, link.port);
  return link.portHandle;
}

int32_t CloseLink(SerialLink& link) {
  if (link.portHandle == transport::kInvalidPort) return 0;
  transport::Port& port = link.port;
  if (link.openerProcess != platform::CurrentProcessId()) {
    // A forked child: its copy of `connected`, the thread handle and the wake-up belong to the
    // opener's thread, which does not run here. Nothing reaches the opener's port or receiver.
    Optional(port.kind->forget, port);
    platform::CloseRestTimer(link.restTimer);
    link.threadHandle = 0;
    MarkClosed(link);
    return 1;
  }
  link.connected.store(0);
  platform::SetRestTimer(link.restTimer, platform::TickCount());  // a resting receive thread
  port.kind->wake(port);
  if (link.threadHandle != 0) {
    platform::AwaitThreadEnd(link.threadHandle);
    link.threadHandle = 0;
  }
  platform::CloseRestTimer(link.restTimer);
  Optional(port.kind->dropDtr, port);
  Optional(port.kind->purge, port);
  port.kind->close(port);
  platform::CloseReplySignal(link.replySink->Signal());
  MarkClosed(link);
  return 1;
}

bool LinkOpen(const SerialLink& link) { return link.portHandle != transport::kInvalidPort; }

bool LinkOpenInThisProcess(const SerialLink& link) {
  return link.portHandle != transport::kInvalidPort &&
         link.openerProcess == platform::CurrentProcessId();
}

void ChangeLinkSpeed(SerialLink& link, int32_t baudRate) {
  link.line.baudRate = baudRate;
  if (!LinkOpenInThisProcess(link)) return;
  // A network kind awaits the answers to its rate request from the receive thread: it takes the
  // port back now rather than at the end of its linger.
  if (HandsOverLine(link.port) && link.lineReader.load() == kNobodyReads) {
    const uint32_t now = platform::TickCount();
    link.lineReleasedAt.store(now - kLingerMs);  // the longest rest
    platform::SetRestTimer(link.restTimer, now);
  }
  if (link.port.kind->changeRate != nullptr)
    link.port.kind->changeRate(link.port, baudRate, WriteBoundFor(baudRate));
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
  const bool owed = link.replySink != nullptr && link.replySink->AnyLineOpen();
  const uint32_t linger = owed ? kOwedLingerMs : kLingerMs;
  const uint32_t now = platform::TickCount();
  link.lingerMs.store(linger);
  link.lineReleasedAt.store(now);
  link.lineReader.store(kNobodyReads);
  // The timer must ring by the rest's end, and not much before it.
  const uint32_t restEnd = now + linger;
  const int32_t early = static_cast<int32_t>(restEnd - link.restTimer.due.load());
  if (link.restTimer.armed.load() == 0 || early < 0 ||
      early > static_cast<int32_t>(kRestTimerSlackMs))
    platform::SetRestTimer(link.restTimer, restEnd);
}

bool AwaitArrivals(SerialLink& link, uint32_t ms) {
  if (link.lineReader.load() != kCallerReads)
    return platform::AwaitReplySignal(link.replySink->Signal(), ms);
  const uint32_t deadline = platform::TickCount() + ms;
  if (link.port.kind->awaitReceived(link.port, ms) != transport::WaitOutcome::Received)
    return false;
  DrainReceived(link, deadline);
  return true;
}

void SetReceiverStartFaultForTesting(SerialLink& link, ReceiverStartFault fault) {
  link.receiverStartFault.store(fault);
}

}  // namespace kel::link
