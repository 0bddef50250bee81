// SPDX-License-Identifier: MIT
#include "transport/tcp/telnet_session.h"

#include <cstring>

namespace kel::transport::tcp {
namespace {

// The telnet options of an RFC 2217 client. Compression is refused both ways: an inflated stream
// would turn a few bytes from the peer into many.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DONT},  // an echo would come back as reply text
    {TELNET_TELOPT_COMPRESS2, TELNET_WONT, TELNET_DONT},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// The longest request on the wire: IAC SB 44 code, four value bytes each doubled, IAC SE.
constexpr size_t kLongestRequest = 2 + 1 + 2 + 4 * 2 + 2;
// Raw bytes one read parses at most when they carry no data: a peer's stream of telnet commands
// never holds the session for long.
constexpr uint32_t kRawPerRead = 1024;

template <typename T>
T Smaller(T a, T b) {
  return a < b ? a : b;
}

void QueueToSend(TelnetSession& session, const char* bytes, size_t size) {
  std::lock_guard<std::mutex> hold(session.outgoingLock);
  const size_t limit = session.parsingPeer ? kAnswerBudget : kOutgoingCapacity;
  if (session.outgoingLength + size > limit) {
    ++session.droppedAnswers;  // only the peer's negotiations get here: each answer is one send
    return;
  }
  std::memcpy(session.outgoing + session.outgoingLength, bytes, size);
  session.outgoingLength += size;
}

void TakeData(TelnetSession& session, const uint8_t* bytes, size_t size) {
  if (session.protocolError != nullptr) return;
  if (session.dataOut == nullptr) {
    if (!session.opening) return;
    const size_t room = kRefusalCapacity - session.refusalLength;
    const size_t kept = Smaller(size, room);
    std::memcpy(session.refusal + session.refusalLength, bytes, kept);
    session.refusalLength += kept;
    return;
  }
  const size_t fits = Smaller<size_t>(size, session.dataRoom - session.dataCount);
  std::memcpy(session.dataOut + session.dataCount, bytes, fits);
  session.dataCount += static_cast<uint32_t>(fits);
  const size_t rest = size - fits;
  if (rest == 0) return;
  if (session.heldCount == 0) session.heldStart = 0;
  const uint32_t end = session.heldStart + session.heldCount;
  if (rest > kHeldCapacity - end) {
    session.protocolError = "more data than was received";
    return;
  }
  std::memcpy(session.held + end, bytes + fits, rest);
  session.heldCount += static_cast<uint32_t>(rest);
}

void TakeAnswer(TelnetSession& session, const telnet_event_t& event) {
  if (event.sub.telopt != kComPortOption || event.sub.size < 1) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(event.sub.buffer);
  if (bytes[0] < kServerAnswerOffset) return;
  const unsigned char code = static_cast<unsigned char>(bytes[0] - kServerAnswerOffset);
  session.answersOverdue = false;
  for (int i = 0; i < session.requestCount; ++i) {
    ComPortRequest& request = session.requests[i];
    if (request.answered || request.code != code) continue;
    request.answered = true;
    request.answerLength = static_cast<uint8_t>(Smaller<size_t>(event.sub.size - 1, 4));
    std::memcpy(request.answer, bytes + 1, request.answerLength);
    return;
  }
  // Not asked for (a notification, or a repeat): nothing to check it against.
}

void BreakOnCompression(TelnetSession& session) {
  if (session.protocolError == nullptr)
    session.protocolError = "the server started a compressed stream (COMPRESS2) never agreed";
}

void HandleEvent(telnet_t*, telnet_event_t* event, void* user) {
  TelnetSession& session = *static_cast<TelnetSession*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      TakeData(session, reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_SEND:
      QueueToSend(session, event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DO:
      if (event->neg.telopt == kComPortOption) session.comPortAccepted = true;
      break;
    case TELNET_EV_DONT:
      if (event->neg.telopt == kComPortOption) session.comPortRefused = true;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      // The COMPRESS2 marker starts a compressed stream, asked for or not: libtelnet built with
      // zlib inflates what follows (TELNET_EV_COMPRESS), one without passes it on as data. Either
      // way nothing after it counts.
      if (event->sub.telopt == TELNET_TELOPT_COMPRESS2) BreakOnCompression(session);
      TakeAnswer(session, *event);
      break;
    case TELNET_EV_COMPRESS:
      if (event->compress.state != 0) BreakOnCompression(session);
      break;
    case TELNET_EV_ERROR:
    case TELNET_EV_WARNING:
      // libtelnet gives up on what it was parsing (a subnegotiation longer than its buffer, a
      // malformed command) and passes the rest on as data: none of that is the controller's.
      if (session.protocolError == nullptr)
        session.protocolError =
            "the server broke the telnet protocol: an overlong or malformed command";
      break;
    default:
      break;
  }
}

void Parse(TelnetSession& session, const uint8_t* raw, size_t length) {
  session.parsingPeer = true;
  telnet_recv(session.telnet, reinterpret_cast<const char*>(raw), length);
  session.parsingPeer = false;
}

}  // namespace

bool StartSession(TelnetSession& session) {
  session.opening = true;
  session.comPortAccepted = session.comPortRefused = false;
  session.protocolError = nullptr;
  session.dataOut = nullptr;
  session.dataRoom = session.dataCount = 0;
  session.heldStart = session.heldCount = 0;
  session.requestCount = 0;
  session.answersOverdue = false;
  {
    std::lock_guard<std::mutex> hold(session.outgoingLock);
    session.outgoingLength = 0;
  }
  session.parsingPeer = false;
  session.droppedAnswers = 0;
  session.refusalLength = 0;
  session.telnet = telnet_init(kOptions, HandleEvent, 0, &session);
  return session.telnet != nullptr;
}

void EndSession(TelnetSession& session) {
  if (session.telnet != nullptr) telnet_free(session.telnet);
  session.telnet = nullptr;
}

void Negotiate(TelnetSession& session) {
  telnet_negotiate(session.telnet, TELNET_WILL, kComPortOption);
  telnet_negotiate(session.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(session.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(session.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(session.telnet, TELNET_DO, TELNET_TELOPT_SGA);
}

uint32_t ReadData(TelnetSession& session, uint8_t* destination, uint32_t most, RawSource source,
                  void* context, bool* ended) {
  *ended = false;
  uint32_t count = Smaller(most, session.heldCount);
  std::memcpy(destination, session.held + session.heldStart, count);
  session.heldStart += count;
  session.heldCount -= count;
  uint8_t raw[256];
  uint32_t parsed = 0;
  while (count < most && session.heldCount == 0 && session.protocolError == nullptr &&
         parsed < kRawPerRead) {
    // Never more raw bytes than there is room for: without compression they carry no more data.
    const uint32_t asked = Smaller<uint32_t>(most - count, sizeof raw);
    const int32_t n = source(context, raw, asked);
    if (n < 0) *ended = true;
    if (n <= 0) break;
    parsed += static_cast<uint32_t>(n);
    session.dataOut = destination;
    session.dataRoom = most;
    session.dataCount = count;
    Parse(session, raw, static_cast<size_t>(n));
    count = session.dataCount;
    session.dataOut = nullptr;
    if (static_cast<uint32_t>(n) < asked) break;  // that was all there was: no second look
  }
  return count;
}

void ParseDiscardingData(TelnetSession& session, const uint8_t* raw, size_t length) {
  session.dataOut = nullptr;
  Parse(session, raw, length);
}

bool QueueRequests(TelnetSession& session, const ComPortRequest* requests, int count) {
  if (count < 0 || count > kMostRequests) return false;
  {
    std::lock_guard<std::mutex> hold(session.outgoingLock);
    if (session.outgoingLength + static_cast<size_t>(count) * kLongestRequest > kOutgoingCapacity)
      return false;
  }
  session.requestCount = count;
  for (int i = 0; i < count; ++i) {
    ComPortRequest& request = session.requests[i];
    request = requests[i];
    request.length = Smaller<uint8_t>(request.length, 4);
    request.answered = false;
    request.answerLength = 0;
    char wire[5];
    wire[0] = static_cast<char>(request.code);
    std::memcpy(wire + 1, request.value, request.length);
    telnet_subnegotiation(session.telnet, kComPortOption, wire, request.length + 1u);
  }
  return true;
}

bool AllAnswered(const TelnetSession& session) {
  for (int i = 0; i < session.requestCount; ++i) {
    if (!session.requests[i].answered) return false;
  }
  return true;
}

size_t PeekOutgoing(TelnetSession& session, uint8_t* into, size_t capacity) {
  std::lock_guard<std::mutex> hold(session.outgoingLock);
  const size_t count = Smaller(capacity, session.outgoingLength);
  std::memcpy(into, session.outgoing, count);
  return count;
}

void ConsumeOutgoing(TelnetSession& session, size_t count) {
  std::lock_guard<std::mutex> hold(session.outgoingLock);
  count = Smaller(count, session.outgoingLength);
  std::memmove(session.outgoing, session.outgoing + count, session.outgoingLength - count);
  session.outgoingLength -= count;
}

}  // namespace kel::transport::tcp
