// SPDX-License-Identifier: MIT
// The reply sink: where the receive thread delivers what the controller sends, and the ledger of
// the lines that went out. The controller answers lines in order, each with text ending in the
// prompt
// '>', so every prompt that arrives closes the oldest line still open, and the text before it is
// that line's answer. Only the answers to the current transaction's own lines are kept; answers
// owed to earlier transactions are discarded as they arrive, and a line unanswered past its bound
// is written off. Only prompts count as arrivals: chatter, noise and NULs never close a line. What
// arrives while no line is owed (a banner, chatter, noise after a prompt) is no answer: it is
// discarded, never joined to the next line's answer. An answer too long for the sink is still
// counted, and marked overlong. The sink's lock guards all of it and is never held across a wait or
// a send.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/assignable.h"

namespace kel::link {

constexpr int32_t kReplyCapacity = 511;  // characters of one answer, not counting the NUL
constexpr int kTransactionLines = 3;     // a command, then a CR and the command again
constexpr int kLedgerEntries = 32;       // lines open at once; beyond, the oldest is written off

// The characters the controller puts around and inside its replies that are no part of a reply's
// text: its line breaks, its bell and the interrupt characters 'H' and 'L'.
constexpr bool IsLeftOutOfReplies(char c) {
  return c == '\a' || c == '\n' || c == '\r' || c == 'H' || c == 'L';
}

// What the sink knows of one answer besides its text.
struct AnswerFacts {
  bool overlong;       // more text came before its prompt than an answer holds
  uint32_t arrivedAt;  // tick of its prompt
  uint32_t tookMs;     // from its line's writing to its prompt
};

class ReplySink {
 public:
  // Receive thread: `count` bytes received at tick `now`. NULs are dropped; every prompt closes the
  // oldest open line. Wakes the caller when a line was answered.
  void Append(const uint8_t* chunk, uint32_t count, uint32_t now);

  // Caller: a new transaction begins. Its answers and its received text start empty; lines of
  // earlier transactions stay open (owed) until answered or written off.
  void BeginTransaction();
  // Caller, just before line `line` (0..2) of the current transaction is written: it is owed an
  // answer from now, for at most `owedBoundMs`.
  void OpenLine(int line, uint32_t now, uint32_t owedBoundMs);
  // Caller: line `line` did not go out whole, so no answer is owed for it.
  void CancelLine(int line);
  // Caller: copies the answer to own line `line` (prompt included); false while it is open.
  // `facts`, when given, receives what else is known of it.
  bool TakeAnswer(int line, char* answer, size_t size, AnswerFacts* facts = nullptr);
  // Caller: own line `line`, if still open, is written off at tick `by` at the latest.
  void ShortenOwedBound(int line, uint32_t by);
  // Caller: how many of the current transaction's lines have their answer.
  int32_t AnsweredCount();
  // Caller: how many lines of earlier transactions are still owed their answers at tick `now`
  // (those past their bound are written off first), and the milliseconds until the next of them is
  // written off.
  int32_t OwedLines(uint32_t now, uint32_t* msUntilWriteOff);
  // Caller: how many answers owed to earlier transactions arrived since this one began.
  int32_t OwedAnswersDiscarded();
  // Caller: how many owed lines were written off unanswered since the last call.
  int32_t TakeWrittenOff();
  // Caller: how many received characters were discarded since the transaction began because no
  // line was owed an answer when they came (or the line they followed was written off).
  int32_t DiscardedCount();
  // Caller: no line is owed anything and nothing is held (a new port, a purge, the load state).
  void Empty();
  // Caller: what arrived since the transaction began (NULs dropped, cut at the capacity), for the
  // trace.
  void CopyReceived(char* received, size_t size);

 private:
  struct Line {
    uint32_t transaction;
    int line;
    uint32_t sentAt;
    uint32_t writtenOffAt;  // tick past which no answer is expected any more
  };
  // With the lock held.
  bool CloseOldestLine(uint32_t now);  // true when a line was closed
  void WriteOffExpired(uint32_t now);
  void DiscardPartial();
  bool MakeRoom();  // drops left-out characters from the partial answer; true when room was made
  void StartTransaction();

  platform::AssignableLock lock_;
  Line open_[kLedgerEntries] = {};
  int oldest_ = 0;
  int openCount_ = 0;
  uint32_t transaction_ = 0;
  int32_t owedDiscarded_ = 0;
  // Counted under the lock; taken without it, so that a transaction that wrote nothing off pays
  // no second look at the lock.
  platform::AssignableAtomic<int32_t> writtenOff_{0};
  int32_t discarded_ = 0;
  bool answered_[kTransactionLines] = {};
  AnswerFacts facts_[kTransactionLines] = {};
  char answers_[kTransactionLines][kReplyCapacity + 1] = {};
  char partial_[kReplyCapacity + 1] = {};  // text since the last prompt
  size_t partialLength_ = 0;
  bool partialOverlong_ = false;
  char received_[kReplyCapacity + 1] = {};
  size_t receivedLength_ = 0;
};

// The process's one sink, handed to the link at every open: the sink of the library's state record.
extern ReplySink& gReplySink;

}  // namespace kel::link
