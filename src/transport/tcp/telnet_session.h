// SPDX-License-Identifier: MIT
// The telnet side of an rfc2217:// port, apart from its socket: libtelnet's state, where received
// data goes, the COM-PORT-OPTION answers, and the bytes waiting to go out. Every copy is bounded by
// the room it has; the peer's bytes never write past a buffer, whatever they say.
#pragma once
#include <cstddef>  // libtelnet.h uses size_t without including it
#include <cstdint>

#include <libtelnet.h>

#include <mutex>

namespace kel::transport::tcp {

constexpr unsigned char kComPortOption = 44;
constexpr unsigned char kServerAnswerOffset = 100;  // the server answers request c with c + 100

// Data that did not fit the read that parsed it waits here for the next read.
constexpr uint32_t kHeldCapacity = 512;
// What waits to be sent. Answers to the peer's negotiations may fill only kAnswerBudget of it:
// a peer that floods negotiations and stops reading gets no more answers, and our own requests
// still have room.
constexpr size_t kOutgoingCapacity = 1024;
constexpr size_t kAnswerBudget = 256;
constexpr int kMostRequests = 8;
constexpr size_t kRefusalCapacity = 200;

// One request (the code and its value, most significant byte first) and the server's answer.
struct ComPortRequest {
  unsigned char code = 0;
  unsigned char value[4] = {};
  uint8_t length = 0;
  bool answered = false;
  unsigned char answer[4] = {};
  uint8_t answerLength = 0;
};

// Reads at most `most` raw bytes that have arrived into `into`, never waiting: the count, 0 when
// none are queued, -1 at the end of stream.
using RawSource = int32_t (*)(void* source, uint8_t* into, uint32_t most);

// One per open port. The caller serialises everything but the outgoing queue, which has its own
// lock so that a sender need not hold the caller's lock across a send.
struct TelnetSession {
  telnet_t* telnet = nullptr;
  bool opening = true;  // before the port counts as open, data is kept as the refusal text
  bool comPortAccepted = false;
  bool comPortRefused = false;
  // A compressed stream (never asked for) or another fault of the peer's: nothing it sends
  // counts from then on, and the connection is to be closed.
  const char* protocolError = nullptr;

  // Where the data of one parse goes: dataOut[0..dataRoom), nullptr when it is not wanted.
  uint8_t* dataOut = nullptr;
  uint32_t dataRoom = 0;
  uint32_t dataCount = 0;
  uint8_t held[kHeldCapacity] = {};
  uint32_t heldStart = 0;
  uint32_t heldCount = 0;

  ComPortRequest requests[kMostRequests] = {};
  int requestCount = 0;
  // An earlier request went unanswered and no answer has come since: the server is not
  // answering, and later requests are not waited for (a close then takes one answer bound, not
  // one for each of its requests).
  bool answersOverdue = false;

  std::mutex outgoingLock;
  uint8_t outgoing[kOutgoingCapacity] = {};
  size_t outgoingLength = 0;
  bool parsingPeer = false;  // libtelnet's sends now answer the peer (held to kAnswerBudget)
  uint32_t droppedAnswers = 0;

  uint8_t refusal[kRefusalCapacity] = {};
  size_t refusalLength = 0;
};

// Sets up `session` afresh for a new connection (also one that has served an earlier attempt).
// False when libtelnet has no state for it.
bool StartSession(TelnetSession& session);
void EndSession(TelnetSession& session);

// Offers and accepts what an RFC 2217 client needs (COM-PORT-OPTION, binary, suppress go-ahead).
void Negotiate(TelnetSession& session);

// Reads up to `most` data bytes into `destination`: first those held from an earlier read, then
// raw bytes from `source` parsed as telnet, never more raw bytes than there is room for. Returns
// the count; fewer than `most` only when `source` has nothing more queued, has ended (`ended` is
// then set) or the peer broke the protocol, or when a long run of telnet commands came with too
// little data (the rest is still queued: the next wait for bytes returns at once).
uint32_t ReadData(TelnetSession& session, uint8_t* destination, uint32_t most, RawSource source,
                  void* context, bool* ended);

// Parses raw bytes whose data is not wanted (answers awaited before the port is open, or after
// the receive thread has ended): data is kept only as the refusal text while opening.
void ParseDiscardingData(TelnetSession& session, const uint8_t* raw, size_t length);

// Replaces the pending requests with `count` new ones and queues them to be sent. False when
// more than kMostRequests are asked for or they do not fit the outgoing queue.
bool QueueRequests(TelnetSession& session, const ComPortRequest* requests, int count);
// Queues one request whose answer nobody awaits (servers differ in how they answer it), ahead of
// the next requests. False when it does not fit the outgoing queue.
bool QueueUnawaitedRequest(TelnetSession& session, unsigned char code, unsigned char value);
bool AllAnswered(const TelnetSession& session);

// Copies up to `capacity` of the queued bytes, the oldest first, without taking them; only one
// sender at a time may call it and then drop what went out with ConsumeOutgoing.
size_t PeekOutgoing(TelnetSession& session, uint8_t* into, size_t capacity);
void ConsumeOutgoing(TelnetSession& session, size_t count);

}  // namespace kel::transport::tcp
