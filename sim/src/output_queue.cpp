// SPDX-License-Identifier: MIT
#include "output_queue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelsim {

void OutputQueue::Schedule(const std::string& bytes, Clock::time_point now, Clock::duration delay,
                           size_t chunkBytes, Clock::duration gap) {
  if (bytes.empty()) return;
  Clock::time_point due = std::max(now + delay, lastDue_);
  const size_t step = chunkBytes == 0 ? bytes.size() : chunkBytes;
  for (size_t at = 0; at < bytes.size(); at += step) {
    if (at > 0) due += gap;
    chunks_.push_back(Chunk{due, bytes.substr(at, step)});
    queued_ += chunks_.back().bytes.size();
  }
  lastDue_ = due;
  while (queued_ > kMostQueuedBytes && chunks_.size() > 1) {
    queued_ -= chunks_.front().bytes.size();
    dropped_ += chunks_.front().bytes.size();
    chunks_.pop_front();
  }
}

OutputQueue::Progress OutputQueue::WriteDue(int fd, Clock::time_point now) {
  return WriteDue(
      [fd](const char* bytes, size_t length) -> long {
        for (;;) {
          const ssize_t n = ::write(fd, bytes, length);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
          return n < 0 ? static_cast<long>(length) : static_cast<long>(n);  // refused: dropped
        }
      },
      now);
}

OutputQueue::Progress OutputQueue::WriteDue(const Writer& write, Clock::time_point now) {
  while (!chunks_.empty() && chunks_.front().due <= now) {
    std::string& bytes = chunks_.front().bytes;
    size_t ready = bytes.size();
    Clock::time_point start{};
    if (byteTime_ > Clock::duration::zero()) {
      start = StartOfNextByte();
      ready = now < start ? 0 : std::min<size_t>(bytes.size(), (now - start) / byteTime_);
      if (ready == 0) return Progress::Waiting;
    }
    const long n = write(bytes.data(), ready);
    if (n < 0) return Progress::Blocked;
    if (byteTime_ > Clock::duration::zero()) lineFreeAt_ = start + byteTime_ * n;
    if (static_cast<size_t>(n) < bytes.size()) {
      queued_ -= static_cast<size_t>(n);
      bytes.erase(0, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < ready) return Progress::Blocked;
      continue;  // paced: the rest is not yet on the line
    }
    queued_ -= bytes.size();
    chunks_.pop_front();  // written in full, or refused (EIO after a hang-up)
  }
  return chunks_.empty() ? Progress::Done : Progress::Waiting;
}

OutputQueue::Clock::time_point OutputQueue::StartOfNextByte() const {
  return std::max(chunks_.front().due, lineFreeAt_);
}

std::optional<OutputQueue::Clock::time_point> OutputQueue::NextDue() const {
  if (chunks_.empty()) return std::nullopt;
  if (byteTime_ > Clock::duration::zero()) return StartOfNextByte() + byteTime_;
  return chunks_.front().due;
}

void OutputQueue::Clear() {
  chunks_.clear();
  queued_ = 0;
  lastDue_ = {};
  lineFreeAt_ = {};
}

}  // namespace kelsim
