// SPDX-License-Identifier: MIT
// rfc2217://host:port: telnet (libtelnet, through telnet_session) with the COM-PORT-OPTION of
// RFC 2217, which carries the line settings, DTR and purges to the server's device. Requests go out
// together and their answers are awaited within one bound, each checked against what was asked:
// during the open and once the receive thread has ended, the caller reads the answers itself;
// while the receive thread runs, the thread that reads the port hands them over. What telnet has to
// send waits in the session's queue and goes out without any lock but the sender's held across the
// send; the receive thread never waits for the socket to take it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "transport/kinds.h"
#include "transport/tcp/network_port.h"
#include "transport/tcp/socket.h"
#include "transport/tcp/telnet_session.h"

namespace kel::transport {
namespace {

using tcp::ComPortRequest;

enum Request : unsigned char {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr unsigned char kControlNoFlow = 1, kControlXonXoff = 2, kControlHardware = 3;
constexpr unsigned char kControlDtrOn = 8, kControlDtrOff = 9, kControlRtsOn = 11;
constexpr unsigned char kPurgeBoth = 3;
constexpr unsigned char kParityByLink[] = {1, 2, 3, 4, 5};  // none, odd, even, mark, space

constexpr uint32_t kAnswerBoundMs = 2000;

// Allocated at open and released at close: its locks and condition need their destructors, which
// static storage would run before the library's unload closes the port.
struct Rfc2217Port {
  tcp::Socket socket = {kInvalidPort, -1, -1, {0, 0}, {false}};
  tcp::TelnetSession session;
  std::mutex lock;  // the session (but its outgoing queue, which has its own) and receiverRunning
  std::condition_variable answered;
  std::mutex sendLock;  // one sender on the socket at a time; guards socket.write
  bool receiverRunning = false;
};

Rfc2217Port& StateOf(Port& port) { return *static_cast<Rfc2217Port*>(port.state); }

enum class Waiting { WithinWriteBound, Never };

// Sends what the session has queued; the caller holds sendLock and nothing else. False when some
// of it is still queued.
bool SendQueued(Rfc2217Port& state, Waiting waiting) {
  uint8_t bytes[tcp::kOutgoingCapacity];
  for (;;) {
    const size_t length = tcp::PeekOutgoing(state.session, bytes, sizeof bytes);
    if (length == 0) return true;
    int32_t sent = 0;
    if (waiting == Waiting::Never) {
      sent = tcp::SendNow(state.socket, bytes, static_cast<int32_t>(length));
    } else {
      (void)tcp::Send(state.socket, bytes, static_cast<int32_t>(length), &sent);
    }
    if (sent <= 0) return false;
    tcp::ConsumeOutgoing(state.session, static_cast<size_t>(sent));
    if (static_cast<size_t>(sent) < length) return false;
  }
}

// The receive thread's send: only when no one else is sending, and only what the socket takes.
void SendQueuedIfFree(Rfc2217Port& state) {
  std::unique_lock<std::mutex> hold(state.sendLock, std::try_to_lock);
  if (hold.owns_lock()) (void)SendQueued(state, Waiting::Never);
}

int32_t ReceiveRaw(void* context, uint8_t* into, uint32_t most) {
  return tcp::Receive(static_cast<Rfc2217Port*>(context)->socket, into, most);
}

// The caller holds state.lock. A peer that broke the protocol loses the connection.
void EndIfBroken(Rfc2217Port& state) {
  if (state.session.protocolError == nullptr || state.socket.peerGone.load()) return;
  char line[160];
  std::snprintf(line, sizeof line, "\nRFC 2217: %s: connection closed\n",
                state.session.protocolError);
  platform::DebugOutput(line);
  tcp::Disconnect(state.socket);
  state.answered.notify_all();
}

// Reads and parses what has arrived, discarding its data; the caller holds state.lock. False at
// the end of stream.
bool TakeReceived(Rfc2217Port& state) {
  uint8_t raw[256];
  const int32_t n = tcp::Receive(state.socket, raw, sizeof raw);
  if (n > 0) tcp::ParseDiscardingData(state.session, raw, static_cast<size_t>(n));
  EndIfBroken(state);
  if (n < 0) state.answered.notify_all();
  return n >= 0 && !state.socket.peerGone.load();
}

// Waits, holding `hold` on state.lock, until `done()` or the bound passes or the peer is gone.
template <typename Done>
bool AwaitAnswer(Rfc2217Port& state, std::unique_lock<std::mutex>& hold, Done done) {
  const uint32_t until = platform::TickCount() + kAnswerBoundMs;
  if (state.receiverRunning) {
    return state.answered.wait_for(hold, std::chrono::milliseconds(kAnswerBoundMs), [&] {
      return done() || state.socket.peerGone.load();
    }) && done();
  }
  // No receive thread: read the answers here. Data that comes with them is discarded, as a purge
  // at open (or the close) would discard it.
  while (!done()) {
    const int32_t left = static_cast<int32_t>(until - platform::TickCount());
    if (left <= 0 || state.socket.peerGone.load()) return false;
    // The wake-up is raised for good once a close has begun: only the socket matters here.
    if (tcp::WaitReadable(state.socket, left, tcp::WakeUp::Ignored) == tcp::Readiness::Readable) {
      const bool open = TakeReceived(state);
      SendQueuedIfFree(state);  // the negotiations' answers: never waited for
      if (!open) return done();
    }
  }
  return true;
}

const char* NameOfRequest(const ComPortRequest& request) {
  switch (request.code) {
    case kSetBaudRate:
      return "the baud rate";
    case kSetDataSize:
      return "the data size";
    case kSetParity:
      return "the parity";
    case kSetStopSize:
      return "the stop size";
    case kSetControl:
      return "the control setting";
    default:
      return "the purge";
  }
}

uint32_t ValueOf(const unsigned char* bytes, uint8_t length) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < length; ++i) value = value << 8 | bytes[i];
  return value;
}

// Sends `count` requests together and awaits their answers within one bound, each compared with
// what was asked. False with the reason in `reason` when one goes unanswered or the server applied
// something else; the connection stays as it is.
bool Exchange(Rfc2217Port& state, const ComPortRequest* requests, int count, char* reason,
              size_t capacity, bool* notApplied = nullptr) {
  if (notApplied != nullptr) *notApplied = false;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.socket.peerGone.load()) {
      std::snprintf(reason, capacity, "the connection is gone");
      return false;
    }
    if (!tcp::QueueRequests(state.session, requests, count)) {
      std::snprintf(reason, capacity, "the requests do not fit the send queue");
      return false;
    }
  }
  bool sent = false;
  {
    std::lock_guard<std::mutex> hold(state.sendLock);
    sent = SendQueued(state, Waiting::WithinWriteBound);
  }
  std::unique_lock<std::mutex> hold(state.lock);
  if (!sent && !state.session.opening) {
    // A server that has stopped reading will not answer either: no answer wait. (While opening
    // the wait goes on: a server that refused the port says why and closes.)
    std::snprintf(reason, capacity, "the server takes no more bytes (requests not sent)");
    return false;
  }
  if (state.session.answersOverdue) {
    std::snprintf(reason, capacity, "the server answers no requests (not awaited)");
    return false;
  }
  const bool allAnswered = AwaitAnswer(state, hold, [&] { return AllAnswered(state.session); });
  if (!allAnswered && !state.socket.peerGone.load()) state.session.answersOverdue = true;
  for (int i = 0; i < state.session.requestCount; ++i) {
    const ComPortRequest& request = state.session.requests[i];
    if (!request.answered) {
      if (state.socket.peerGone.load()) {
        std::snprintf(reason, capacity, "the connection is gone");
      } else {
        std::snprintf(reason, capacity, "no answer to request %u (%s) within %u ms",
                      static_cast<unsigned>(request.code), NameOfRequest(request),
                      static_cast<unsigned>(kAnswerBoundMs));
      }
      return false;
    }
    if (request.answerLength != request.length ||
        std::memcmp(request.answer, request.value, request.length) != 0) {
      std::snprintf(reason, capacity, "the server set %s to %lu, not %lu", NameOfRequest(request),
                    static_cast<unsigned long>(ValueOf(request.answer, request.answerLength)),
                    static_cast<unsigned long>(ValueOf(request.value, request.length)));
      if (notApplied != nullptr) *notApplied = true;
      return false;
    }
  }
  return allAnswered;
}

ComPortRequest ByteRequest(unsigned char code, unsigned char value) {
  return ComPortRequest{.code = code, .value = {value}, .length = 1};
}

ComPortRequest BaudRateRequest(int32_t baudRate) {
  const uint32_t rate = baudRate > 0 ? static_cast<uint32_t>(baudRate) : 0;
  return ComPortRequest{
      .code = kSetBaudRate,
      .value = {static_cast<unsigned char>(rate >> 24), static_cast<unsigned char>(rate >> 16),
                static_cast<unsigned char>(rate >> 8), static_cast<unsigned char>(rate)},
      .length = 4};
}

// A request whose failure the operation cannot report: the reason goes to the debug output.
bool ExchangeOne(Rfc2217Port& state, const ComPortRequest& request) {
  char reason[200];
  if (Exchange(state, &request, 1, reason, sizeof reason)) return true;
  if (state.socket.peerGone.load()) return false;  // reported as an unplugged device is
  char line[240];
  std::snprintf(line, sizeof line, "\nRFC 2217: %s\n", reason);
  platform::DebugOutput(line);
  return false;
}

void Release(Rfc2217Port* state) {
  tcp::EndSession(state->session);
  tcp::Close(state->socket);
  delete state;
}

// The same settings, in the same order, as a local port gets them: a purge, then the line. Ahead
// of them, no modem-state notifications (mask 0): the library reads no modem lines, and a
// notification that the server sends while a reply is on its way holds that reply back until our
// side acknowledges it, late since nothing of ours answers it (ser2net's, about 1 s after the
// open, cost one reply 40 ms). Its answer is not awaited: ser2net answers with a notification of
// the masked state rather than with the mask.
bool SendLineSettings(Rfc2217Port& state, const LineSettings& line, char* reason, size_t capacity) {
  const unsigned char flow = line.ctsRtsFlow    ? kControlHardware
                             : line.xonXoffFlow ? kControlXonXoff
                                                : kControlNoFlow;
  ComPortRequest requests[tcp::kMostRequests];
  int count = 0;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (!tcp::QueueUnawaitedRequest(state.session, kSetModemStateMask, 0)) {
      std::snprintf(reason, capacity, "the requests do not fit the send queue");
      return false;
    }
  }
  requests[count++] = ByteRequest(kPurgeData, kPurgeBoth);
  requests[count++] = BaudRateRequest(line.baudRate);
  requests[count++] = ByteRequest(kSetDataSize, line.byteSize);
  requests[count++] =
      ByteRequest(kSetParity, line.parity < sizeof kParityByLink ? kParityByLink[line.parity] : 1);
  requests[count++] = ByteRequest(kSetStopSize, line.stopBits != 0 ? 2 : 1);
  requests[count++] = ByteRequest(kSetControl, flow);
  if (!line.ctsRtsFlow) requests[count++] = ByteRequest(kSetControl, kControlRtsOn);
  return Exchange(state, requests, count, reason, capacity);
}

struct OpenAttempt {
  Rfc2217Port* state;
  const LineSettings* line;
};

// RFC 2217's part of the open, on each new connection: telnet's negotiation, then the line.
tcp::Attempt Negotiate(void* context, char* reason, size_t capacity) {
  Rfc2217Port& state = *static_cast<OpenAttempt*>(context)->state;
  const LineSettings& line = *static_cast<OpenAttempt*>(context)->line;
  if (!tcp::StartSession(state.session)) {
    std::snprintf(reason, capacity, "no telnet state");
    return tcp::Attempt::Failed;
  }
  bool accepted = false;
  {
    std::unique_lock<std::mutex> hold(state.lock);
    tcp::Negotiate(state.session);
    SendQueuedIfFree(state);
    accepted = AwaitAnswer(
                   state, hold,
                   [&] { return state.session.comPortAccepted || state.session.comPortRefused; }) &&
               state.session.comPortAccepted;
  }
  char settingsReason[200] = "";
  if (accepted && SendLineSettings(state, line, settingsReason, sizeof settingsReason)) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.session.opening = false;
    return tcp::Attempt::Opened;
  }
  tcp::Attempt outcome = tcp::Attempt::Failed;
  if (state.session.protocolError != nullptr) {
    std::snprintf(reason, capacity, "%s", state.session.protocolError);
  } else if (state.socket.peerGone.load()) {
    tcp::DescribeServerRefusal(state.session.refusal, state.session.refusalLength, reason,
                               capacity);
    outcome = tcp::Attempt::RefusedByServer;
  } else if (state.session.comPortRefused) {
    std::snprintf(reason, capacity, "the server refuses COM-PORT-OPTION (RFC 2217)");
  } else if (!accepted) {
    std::snprintf(reason, capacity, "no answer to COM-PORT-OPTION (RFC 2217)");
  } else {
    std::snprintf(reason, capacity, "the line settings (RFC 2217): %s", settingsReason);
  }
  tcp::EndSession(state.session);
  return outcome;
}

// The raw TCP kind's open, with the telnet negotiation as its handshake.
bool OpenRfc2217(Port& port, int32_t portNumber, const PortName& name, const LineSettings& line,
                 WriteBound write, const OpenOptions&) {
  auto* state = new Rfc2217Port;
  OpenAttempt attempt{state, &line};
  // The port counts as open from the connection on, as a raw TCP port does: the server opens its
  // device as it accepts, and its answers to the negotiation (ser2net's first one comes about 10 ms
  // late on every connection but its first) fall inside the open's pause.
  if (!tcp::OpenConnection(portNumber, name, write, state->socket, Negotiate, &attempt,
                           &port.openedAt)) {
    delete state;
    return false;
  }
  port.state = state;
  port.id = state->socket.id;
  return true;
}

// A rate the server will not apply leaves the line unusable (the controller moves to the new rate
// with its "B" command): the connection ends, and the commands after it fail as on an unplugged
// device.
void ChangeRate(Port& port, int32_t baudRate, WriteBound write) {
  Rfc2217Port& state = StateOf(port);
  {
    std::lock_guard<std::mutex> hold(state.sendLock);
    state.socket.write = write;
  }
  const ComPortRequest request = BaudRateRequest(baudRate);
  char reason[200];
  bool refused = false;
  if (Exchange(state, &request, 1, reason, sizeof reason, &refused) || state.socket.peerGone.load())
    return;
  char line[260];
  std::snprintf(line, sizeof line, "\nRFC 2217: %s%s\n", reason,
                refused ? ": connection closed" : "");
  platform::DebugOutput(line);
  if (refused) {
    std::lock_guard<std::mutex> hold(state.lock);
    tcp::Disconnect(state.socket);
    state.answered.notify_all();
  }
}

void RaiseDtr(Port& port) {
  (void)ExchangeOne(StateOf(port), ByteRequest(kSetControl, kControlDtrOn));
}
void DropDtr(Port& port) {
  (void)ExchangeOne(StateOf(port), ByteRequest(kSetControl, kControlDtrOff));
}
void Purge(Port& port) { (void)ExchangeOne(StateOf(port), ByteRequest(kPurgeData, kPurgeBoth)); }

void Close(Port& port) { Release(&StateOf(port)); }

void Forget(Port& port) {
  // The record's locks may have been held by the opener's threads at the fork: leave the child's
  // copy of it alone and close only the descriptors.
  tcp::Forget(StateOf(port).socket);
}

// Data bytes 255 are doubled (IAC IAC); everything else goes as it is. What telnet queued goes
// first, so that no data lands inside a subnegotiation.
WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written) {
  Rfc2217Port& state = StateOf(port);
  std::lock_guard<std::mutex> hold(state.sendLock);
  *written = 0;
  if (!SendQueued(state, Waiting::WithinWriteBound))
    return state.socket.peerGone.load() ? WriteOutcome::FailedToStart : WriteOutcome::Pended;
  WriteOutcome outcome = WriteOutcome::CompletedAtOnce;
  int32_t at = 0;
  while (at < length) {
    int32_t run = 0;
    while (at + run < length && data[at + run] != TELNET_IAC) ++run;
    int32_t sent = 0;
    WriteOutcome piece = WriteOutcome::CompletedAtOnce;
    if (run > 0) {
      piece = tcp::Send(state.socket, data + at, run, &sent);
    } else {
      static const uint8_t kEscapedIac[2] = {TELNET_IAC, TELNET_IAC};
      piece = tcp::Send(state.socket, kEscapedIac, 2, &sent);
      sent = sent == 2 ? 1 : 0;
      run = 1;
    }
    if (piece == WriteOutcome::FailedToStart)
      return *written == 0 ? WriteOutcome::FailedToStart : WriteOutcome::Pended;
    if (piece == WriteOutcome::Pended) outcome = WriteOutcome::Pended;
    *written += sent;
    if (sent < run) return WriteOutcome::Pended;
    at += run;
  }
  (void)SendQueued(state, Waiting::Never);
  return outcome;
}

bool ArmReceiver(Port& port) {
  Rfc2217Port& state = StateOf(port);
  std::lock_guard<std::mutex> hold(state.lock);
  state.receiverRunning = true;
  return true;
}

void CloseReceiverEvent(Port& port) {
  Rfc2217Port& state = StateOf(port);
  std::lock_guard<std::mutex> hold(state.lock);
  state.receiverRunning = false;
}

WaitOutcome WaitForReceivedOrWake(Port& port) {
  Rfc2217Port& state = StateOf(port);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.session.heldCount > 0) return WaitOutcome::Received;
  }
  return tcp::WaitReadable(state.socket, -1) == tcp::Readiness::Readable ? WaitOutcome::Received
                                                                         : WaitOutcome::Woken;
}

void Nudge(Port& port) { tcp::Nudge(StateOf(port).socket); }

// The caller's thread reads while the receive thread stands aside: what the session holds already
// counts as received, as for the receive thread.
WaitOutcome AwaitReceived(Port& port, uint32_t ms) {
  Rfc2217Port& state = StateOf(port);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.session.heldCount > 0) return WaitOutcome::Received;
  }
  return tcp::AwaitReadable(state.socket, ms);
}

// A close has begun: the answers to its DTR drop and purge are read on the caller's thread, since
// they come once the receive thread has ended, or after the system ended it at process exit without
// its closing step.
void Wake(Port& port) {
  Rfc2217Port& state = StateOf(port);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.receiverRunning = false;
  }
  tcp::Wake(state.socket);
}

uint32_t ReadQueued(Port& port, uint8_t* destination, uint32_t most, bool* pended) {
  Rfc2217Port& state = StateOf(port);
  *pended = false;
  uint32_t count = 0;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    bool ended = false;
    count = tcp::ReadData(state.session, destination, most, ReceiveRaw, &state, &ended);
    EndIfBroken(state);
    state.answered.notify_all();
  }
  SendQueuedIfFree(state);
  return count;
}

}  // namespace

const Kind kRfc2217 = {
    .open = OpenRfc2217,
    .changeRate = ChangeRate,
    .raiseDtr = RaiseDtr,
    .dropDtr = DropDtr,
    .purge = Purge,
    .close = Close,
    .forget = Forget,
    .write = Write,
    .armReceiver = ArmReceiver,
    .closeReceiverEvent = CloseReceiverEvent,
    .waitForReceivedOrWake = WaitForReceivedOrWake,
    .wake = Wake,
    .readModel = tcp::kCallerMayRead ? ReadModel::HandedOver : ReadModel::ReceiverOnly,
    .nudge = tcp::kCallerMayRead ? Nudge : nullptr,
    .awaitReceived = tcp::kCallerMayRead ? AwaitReceived : nullptr,
    .readQueued = ReadQueued};

}  // namespace kel::transport
