// SPDX-License-Identifier: MIT
// rfc2217://host:port: telnet (libtelnet) with the COM-PORT-OPTION of RFC 2217, which carries the
// line settings, DTR and purges to the server's device. Each request waits for the server's answer
// within a bound: during the open and once the receive thread has ended, the caller reads the
// answers itself; while the receive thread runs, that thread hands them over.
#include <cstddef>  // libtelnet.h uses size_t without including it
#include <cstdio>

#include <libtelnet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "transport/kinds.h"
#include "transport/port_name.h"
#include "transport/tcp/network_port.h"
#include "transport/tcp/socket.h"

namespace kel::transport {
namespace {

constexpr unsigned char kComPortOption = 44;
constexpr unsigned char kServerAnswerOffset = 100;  // the server answers request c with c + 100
enum Request : unsigned char {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kPurgeData = 12,
  kRequestCodes = 13
};
constexpr unsigned char kControlNoFlow = 1, kControlXonXoff = 2, kControlHardware = 3;
constexpr unsigned char kControlDtrOn = 8, kControlDtrOff = 9, kControlRtsOn = 11;
constexpr unsigned char kPurgeBoth = 3;
constexpr unsigned char kParityByLink[] = {1, 2, 3, 4, 5};  // none, odd, even, mark, space

constexpr uint32_t kAnswerBoundMs = 2000;
constexpr size_t kRefusalCapacity = 200;

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DONT},  // an echo would come back as reply text
    {kComPortOption, TELNET_WILL, TELNET_DONT},     {-1, 0, 0},
};

// Allocated at open and released at close: its lock and condition need their destructors, which
// static storage would run before the library's unload closes the port.
struct Rfc2217Port {
  tcp::Socket socket = {kInvalidPort, -1, -1, {0, 0}, {false}};
  telnet_t* telnet = nullptr;
  std::mutex lock;  // the telnet state, the answers, receiverRunning and the data destination
  std::condition_variable answered;
  std::mutex sendLock;  // one writer on the socket at a time; guards socket.write
  bool receiverRunning = false;
  bool comPortAccepted = false;
  bool comPortRefused = false;
  uint32_t answers[kRequestCodes] = {};
  uint8_t* dataOut = nullptr;  // where received data goes during one read; nullptr: it is discarded
  uint32_t dataCount = 0;
  uint8_t refusal[kRefusalCapacity] =
      {};  // data before the port counts as open (a server's refusal)
  size_t refusalLength = 0;
  bool opening = true;
};

Rfc2217Port* gPort = nullptr;

Rfc2217Port& StateOf(Port& port) { return *static_cast<Rfc2217Port*>(port.state); }

void SendRaw(Rfc2217Port& state, const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> hold(state.sendLock);
  int32_t written = 0;
  (void)tcp::Send(state.socket, bytes, static_cast<int32_t>(length), &written);
}

void HandleTelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  Rfc2217Port& state = *static_cast<Rfc2217Port*>(user);
  switch (event->type) {
    case TELNET_EV_DATA: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(event->data.buffer);
      if (state.dataOut != nullptr) {
        std::memcpy(state.dataOut + state.dataCount, bytes,
                    event->data.size);  // never more than came in
        state.dataCount += static_cast<uint32_t>(event->data.size);
      } else if (state.opening) {
        for (size_t i = 0; i < event->data.size && state.refusalLength < kRefusalCapacity; ++i) {
          state.refusal[state.refusalLength++] = bytes[i];
        }
      }
      break;
    }
    case TELNET_EV_SEND:
      SendRaw(state, reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_DO:
      if (event->neg.telopt == kComPortOption) state.comPortAccepted = true;
      state.answered.notify_all();
      break;
    case TELNET_EV_DONT:
      if (event->neg.telopt == kComPortOption) state.comPortRefused = true;
      state.answered.notify_all();
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == kComPortOption && event->sub.size >= 1) {
        const unsigned char code = static_cast<unsigned char>(event->sub.buffer[0]);
        if (code >= kServerAnswerOffset && code - kServerAnswerOffset < kRequestCodes) {
          ++state.answers[code - kServerAnswerOffset];
          state.answered.notify_all();
        }
      }
      break;
    default:
      break;
  }
}

// Reads and parses what has arrived; the caller holds state.lock. False at the end of stream.
bool TakeReceived(Rfc2217Port& state, uint8_t* scratch, uint32_t most) {
  const int32_t n = tcp::Receive(state.socket, scratch, most);
  if (n < 0) {
    state.answered.notify_all();
    return false;
  }
  if (n > 0)
    telnet_recv(state.telnet, reinterpret_cast<const char*>(scratch), static_cast<size_t>(n));
  return true;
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
  uint8_t scratch[256];
  while (!done()) {
    const int32_t left = static_cast<int32_t>(until - platform::TickCount());
    if (left <= 0 || state.socket.peerGone.load()) return false;
    // The wake-up is raised for good once a close has begun: only the socket matters here.
    if (tcp::WaitReadable(state.socket, left, tcp::WakeUp::Ignored) == tcp::Readiness::Readable &&
        !TakeReceived(state, scratch, sizeof scratch)) {
      return done();
    }
  }
  return true;
}

// Sends COM-PORT-OPTION request `code` with `value` and awaits the server's answer to it.
bool Request(Rfc2217Port& state, unsigned char code, const unsigned char* value, size_t length) {
  std::unique_lock<std::mutex> hold(state.lock);
  if (state.socket.peerGone.load()) return false;
  const uint32_t expected = state.answers[code] + 1;
  unsigned char request[8];
  request[0] = code;
  std::memcpy(request + 1, value, length);
  telnet_subnegotiation(state.telnet, kComPortOption, reinterpret_cast<const char*>(request),
                        length + 1);
  if (AwaitAnswer(state, hold, [&] { return state.answers[code] >= expected; })) return true;
  // A server that closed instead of answering is reported by the open, with its text.
  if (state.socket.peerGone.load()) return false;
  char line[96];
  std::snprintf(line, sizeof line, "\nRFC 2217: no answer to request %u\n",
                static_cast<unsigned>(code));
  platform::DebugOutput(line);
  return false;
}

bool RequestByte(Rfc2217Port& state, unsigned char code, unsigned char value) {
  return Request(state, code, &value, 1);
}

bool RequestBaudRate(Rfc2217Port& state, int32_t baudRate) {
  const uint32_t rate = baudRate > 0 ? static_cast<uint32_t>(baudRate) : 0;
  const unsigned char value[4] = {
      static_cast<unsigned char>(rate >> 24), static_cast<unsigned char>(rate >> 16),
      static_cast<unsigned char>(rate >> 8), static_cast<unsigned char>(rate)};
  return Request(state, kSetBaudRate, value, sizeof value);
}

void Release(Rfc2217Port* state) {
  if (state->telnet != nullptr) telnet_free(state->telnet);
  tcp::Close(state->socket);
  delete state;
}

// The same settings, in the same order, as a local port gets them: a purge, then the line.
bool SendLineSettings(Rfc2217Port& state, const LineSettings& line) {
  const unsigned char flow = line.ctsRtsFlow    ? kControlHardware
                             : line.xonXoffFlow ? kControlXonXoff
                                                : kControlNoFlow;
  return RequestByte(state, kPurgeData, kPurgeBoth) && RequestBaudRate(state, line.baudRate) &&
         RequestByte(state, kSetDataSize, line.byteSize) &&
         RequestByte(state, kSetParity,
                     line.parity < sizeof kParityByLink ? kParityByLink[line.parity] : 1) &&
         RequestByte(state, kSetStopSize, line.stopBits != 0 ? 2 : 1) &&
         RequestByte(state, kSetControl, flow) &&
         (line.ctsRtsFlow || RequestByte(state, kSetControl, kControlRtsOn));
}

tcp::Attempt TryOpen(const PortName& name, const LineSettings& line, WriteBound write, char* reason,
                     size_t capacity) {
  auto* state = new Rfc2217Port;
  if (!tcp::Connect(state->socket, name.host, name.tcpPort, tcp::kConnectBoundMs, reason,
                    capacity)) {
    delete state;
    return tcp::Attempt::Failed;
  }
  state->socket.write = write;
  state->telnet = telnet_init(kOptions, HandleTelnetEvent, 0, state);
  if (state->telnet == nullptr) {
    std::snprintf(reason, capacity, "no telnet state");
    Release(state);
    return tcp::Attempt::Failed;
  }
  bool accepted = false;
  {
    std::unique_lock<std::mutex> hold(state->lock);
    telnet_negotiate(state->telnet, TELNET_WILL, kComPortOption);
    telnet_negotiate(state->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(state->telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(state->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(state->telnet, TELNET_DO, TELNET_TELOPT_SGA);
    accepted = AwaitAnswer(*state, hold,
                           [&] { return state->comPortAccepted || state->comPortRefused; }) &&
               state->comPortAccepted;
  }
  if (accepted && SendLineSettings(*state, line)) {
    std::lock_guard<std::mutex> hold(state->lock);
    state->opening = false;
    gPort = state;
    return tcp::Attempt::Opened;
  }
  tcp::Attempt outcome = tcp::Attempt::Failed;
  if (state->socket.peerGone.load()) {
    tcp::DescribeServerRefusal(state->refusal, state->refusalLength, reason, capacity);
    outcome = tcp::Attempt::RefusedByServer;
  } else if (state->comPortRefused) {
    std::snprintf(reason, capacity, "the server refuses COM-PORT-OPTION (RFC 2217)");
  } else if (!accepted) {
    std::snprintf(reason, capacity, "no answer to COM-PORT-OPTION (RFC 2217)");
  } else {
    std::snprintf(reason, capacity, "the server did not answer the line settings");
  }
  Release(state);
  return outcome;
}

bool OpenRfc2217(Port& port, int32_t portNumber, const char* text, const LineSettings& line,
                 WriteBound write) {
  PortName name;
  const char* malformed = nullptr;
  if (!ParsePortName(text, &name, &malformed)) {
    tcp::ReportOpenFailure(portNumber, text, malformed);
    return false;
  }
  char reason[300];
  if (tcp::RetryWhileRefused([&] { return TryOpen(name, line, write, reason, sizeof reason); }) !=
      tcp::Attempt::Opened) {
    tcp::ReportOpenFailure(portNumber, text, reason);
    return false;
  }
  port.state = gPort;
  port.id = gPort->socket.id;
  return true;
}

void ChangeRate(Port& port, int32_t baudRate, WriteBound write) {
  Rfc2217Port& state = StateOf(port);
  {
    std::lock_guard<std::mutex> hold(state.sendLock);
    state.socket.write = write;
  }
  (void)RequestBaudRate(state, baudRate);
}

void RaiseDtr(Port& port) { (void)RequestByte(StateOf(port), kSetControl, kControlDtrOn); }
void DropDtr(Port& port) { (void)RequestByte(StateOf(port), kSetControl, kControlDtrOff); }
void Purge(Port& port) { (void)RequestByte(StateOf(port), kPurgeData, kPurgeBoth); }

void Close(Port& port) {
  Release(&StateOf(port));
  gPort = nullptr;
}

void Forget(Port& port) {
  // The record's lock may have been held by the opener's receive thread at the fork: leave the
  // child's copy of it alone and close only the descriptors.
  tcp::Forget(StateOf(port).socket);
  gPort = nullptr;
}

// Data bytes 255 are doubled (IAC IAC); everything else goes as it is.
WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written) {
  Rfc2217Port& state = StateOf(port);
  std::lock_guard<std::mutex> hold(state.sendLock);
  *written = 0;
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
  return outcome;
}

bool CreateReceiverEvent(Port&) { return true; }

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
  return tcp::WaitReadable(StateOf(port).socket, -1) == tcp::Readiness::Readable
             ? WaitOutcome::Received
             : WaitOutcome::Woken;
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
  uint8_t raw[256];
  const uint32_t wanted = most < sizeof raw ? most : static_cast<uint32_t>(sizeof raw);
  std::lock_guard<std::mutex> hold(state.lock);
  state.dataOut = destination;
  state.dataCount = 0;
  (void)TakeReceived(state, raw, wanted);
  state.dataOut = nullptr;
  return state.dataCount;
}

}  // namespace

const Kind kRfc2217 = {OpenRfc2217,
                       ChangeRate,
                       RaiseDtr,
                       DropDtr,
                       Purge,
                       Close,
                       Forget,
                       Write,
                       CreateReceiverEvent,
                       ArmReceiver,
                       CloseReceiverEvent,
                       WaitForReceivedOrWake,
                       Wake,
                       ReadQueued};

}  // namespace kel::transport
