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
  }
  lastDue_ = due;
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
    const long n = write(bytes.data(), bytes.size());
    if (n < 0) return Progress::Blocked;
    if (n >= 0 && static_cast<size_t>(n) < bytes.size()) {
      bytes.erase(0, static_cast<size_t>(n));
      return Progress::Blocked;
    }
    chunks_.pop_front();  // written in full, or refused (EIO after a hang-up)
  }
  return chunks_.empty() ? Progress::Done : Progress::Waiting;
}

std::optional<OutputQueue::Clock::time_point> OutputQueue::NextDue() const {
  if (chunks_.empty()) return std::nullopt;
  return chunks_.front().due;
}

void OutputQueue::Clear() {
  chunks_.clear();
  lastDue_ = {};
}

}  // namespace kelsim
