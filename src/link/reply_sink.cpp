// SPDX-License-Identifier: MIT
#include "link/reply_sink.h"

#include <cstring>

#include "platform/platform.h"

namespace kel::link {
namespace {

bool IsPastTick(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) > 0;
}

}  // namespace

void ReplySink::Append(const uint8_t* chunk, uint32_t count, uint32_t now) {
  bool closed = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    WriteOffExpired(now);
    for (uint32_t i = 0; i < count; ++i) {
      const char c = static_cast<char>(chunk[i]);
      if (c == '\0') continue;  // line noise, not the end of anything
      if (receivedLength_ < kReplyCapacity) received_[receivedLength_++] = c;
      if (openCount_ == 0) {
        // Nothing is owed: a banner, chatter or noise, or a surplus prompt. It is no line's answer,
        // so it must not become the head of the next one's.
        ++discarded_;
        continue;
      }
      if (c != '>') {
        // The prompt always finds room: an answer too long for the sink loses its end, never its
        // prompt, so no answer goes uncounted. Characters a reply leaves out give way first.
        if (partialLength_ < kReplyCapacity - 1 || (!IsLeftOutOfReplies(c) && MakeRoom())) {
          partial_[partialLength_++] = c;
        } else if (!IsLeftOutOfReplies(c)) {
          partialOverlong_ = true;
        }
        continue;
      }
      partial_[partialLength_++] = c;
      partial_[partialLength_] = '\0';
      if (CloseOldestLine(now)) closed = true;
      partialLength_ = 0;
      partialOverlong_ = false;
    }
    received_[receivedLength_] = '\0';
  }
  if (closed) platform::RaiseReplySignal();
}

bool ReplySink::MakeRoom() {
  size_t kept = 0;
  for (size_t i = 0; i < partialLength_; ++i) {
    if (!IsLeftOutOfReplies(partial_[i])) partial_[kept++] = partial_[i];
  }
  const bool made = kept < partialLength_;
  partialLength_ = kept;
  return made;
}

bool ReplySink::CloseOldestLine(uint32_t now) {
  if (openCount_ == 0) return false;
  const Line& line = open_[oldest_];
  const bool own = line.transaction == transaction_;
  if (own) {
    std::memcpy(answers_[line.line], partial_, partialLength_ + 1);
    answered_[line.line] = true;
    facts_[line.line] = {partialOverlong_, now, now - line.sentAt};
  } else {
    ++owedDiscarded_;
  }
  oldest_ = (oldest_ + 1) % kLedgerEntries;
  --openCount_;
  return true;
}

void ReplySink::WriteOffExpired(uint32_t now) {
  while (openCount_ > 0 && open_[oldest_].transaction != transaction_ &&
         IsPastTick(now, open_[oldest_].writtenOffAt)) {
    oldest_ = (oldest_ + 1) % kLedgerEntries;
    --openCount_;
    ++writtenOff_;
    // Text after the last prompt was the start of the line's answer, or nobody's.
    if (openCount_ == 0) DiscardPartial();
  }
}

void ReplySink::DiscardPartial() {
  discarded_ += static_cast<int32_t>(partialLength_);
  partialLength_ = 0;
  partialOverlong_ = false;
}

void ReplySink::StartTransaction() {
  ++transaction_;
  owedDiscarded_ = 0;
  discarded_ = 0;
  for (int i = 0; i < kTransactionLines; ++i) {
    answered_[i] = false;
    facts_[i] = {};
    answers_[i][0] = '\0';
  }
  receivedLength_ = 0;
  received_[0] = '\0';
}

void ReplySink::BeginTransaction() {
  std::lock_guard<std::mutex> hold(lock_);
  StartTransaction();
}

int32_t ReplySink::OwedLines(uint32_t now, uint32_t* msUntilWriteOff) {
  std::lock_guard<std::mutex> hold(lock_);
  WriteOffExpired(now);
  int32_t owed = 0;
  uint32_t soonest = 0;
  for (int i = 0; i < openCount_; ++i) {
    const Line& line = open_[(oldest_ + i) % kLedgerEntries];
    if (line.transaction == transaction_) continue;
    const uint32_t left = IsPastTick(now, line.writtenOffAt) ? 0 : line.writtenOffAt - now + 1;
    if (owed == 0 || left < soonest) soonest = left;
    ++owed;
  }
  if (msUntilWriteOff != nullptr) *msUntilWriteOff = soonest;
  return owed;
}

int32_t ReplySink::OwedAnswersDiscarded() {
  std::lock_guard<std::mutex> hold(lock_);
  return owedDiscarded_;
}

int32_t ReplySink::TakeWrittenOff() {
  if (writtenOff_.load(std::memory_order_relaxed) == 0) return 0;
  return writtenOff_.exchange(0);
}

int32_t ReplySink::DiscardedCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return discarded_;
}

void ReplySink::OpenLine(int line, uint32_t now, uint32_t owedBoundMs) {
  std::lock_guard<std::mutex> hold(lock_);
  WriteOffExpired(now);
  if (openCount_ == kLedgerEntries) {  // the oldest owed line has waited longest: written off
    oldest_ = (oldest_ + 1) % kLedgerEntries;
    --openCount_;
    ++writtenOff_;
  }
  // The line's answer begins after it is written: text held while nothing was owed is not part of
  // it.
  if (openCount_ == 0) DiscardPartial();
  open_[(oldest_ + openCount_) % kLedgerEntries] = {transaction_, line, now, now + owedBoundMs};
  ++openCount_;
}

void ReplySink::ShortenOwedBound(int line, uint32_t by) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < openCount_; ++i) {
    Line& open = open_[(oldest_ + i) % kLedgerEntries];
    if (open.transaction == transaction_ && open.line == line && IsPastTick(open.writtenOffAt, by))
      open.writtenOffAt = by;
  }
}

void ReplySink::CancelLine(int line) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the newest line can be cancelled: it is the one just written.
  if (openCount_ == 0) return;
  const int newest = (oldest_ + openCount_ - 1) % kLedgerEntries;
  if (open_[newest].transaction == transaction_ && open_[newest].line == line) --openCount_;
}

bool ReplySink::TakeAnswer(int line, char* answer, size_t size, AnswerFacts* facts) {
  std::lock_guard<std::mutex> hold(lock_);
  if (line < 0 || line >= kTransactionLines || !answered_[line] || size == 0) return false;
  std::strncpy(answer, answers_[line], size - 1);
  answer[size - 1] = '\0';
  if (facts != nullptr) *facts = facts_[line];
  return true;
}

int32_t ReplySink::AnsweredCount() {
  std::lock_guard<std::mutex> hold(lock_);
  int32_t answered = 0;
  for (bool a : answered_) answered += a ? 1 : 0;
  return answered;
}

void ReplySink::Empty() {
  std::lock_guard<std::mutex> hold(lock_);
  openCount_ = 0;
  oldest_ = 0;
  partialLength_ = 0;
  partialOverlong_ = false;
  writtenOff_ = 0;
  StartTransaction();
}

void ReplySink::CopyReceived(char* received, size_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  if (size == 0) return;
  std::strncpy(received, received_, size - 1);
  received[size - 1] = '\0';
}

}  // namespace kel::link
