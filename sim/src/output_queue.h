// SPDX-License-Identifier: MIT
// Reply bytes waiting for their time on the wire. Replies keep their order: a delayed reply
// holds back the ones after it, and chunks of one reply go out `gap` apart. With a byte time set,
// the line carries one byte per byte time: each byte is written once its last bit would have
// arrived. It holds at most kMostQueuedBytes: a peer that never reads loses its oldest replies
// (whole chunks, counted), not our memory.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace kelsim {

class OutputQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMostQueuedBytes = size_t{1} << 20;

  void Schedule(const std::string& bytes, Clock::time_point now, Clock::duration delay,
                size_t chunkBytes, Clock::duration gap);

  enum class Progress { Done, Waiting, Blocked };
  // Writes the chunks that are due to the non-blocking `fd`. Blocked: the fd takes no more now
  // (wait for POLLOUT). Chunks the fd refuses with an error are dropped.
  Progress WriteDue(int fd, Clock::time_point now);
  // The same through `write`, which returns the bytes it took or -1 when it takes none now.
  using Writer = std::function<long(const char* bytes, size_t length)>;
  Progress WriteDue(const Writer& write, Clock::time_point now);
  std::optional<Clock::time_point> NextDue() const;
  bool Empty() const { return chunks_.empty(); }
  void Clear();
  // The time one byte takes on the line (10 bits at its rate); zero: no pacing.
  void SetByteTime(Clock::duration byteTime) { byteTime_ = byteTime; }
  size_t DroppedBytes() const { return dropped_; }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  // When the front chunk's next byte starts on the line.
  Clock::time_point StartOfNextByte() const;

  std::deque<Chunk> chunks_;
  size_t queued_ = 0;   // bytes in chunks_
  size_t dropped_ = 0;  // bytes dropped for the bound
  Clock::time_point lastDue_{};
  Clock::duration byteTime_{};
  Clock::time_point lineFreeAt_{};  // the end of the last byte sent, with pacing
};

}  // namespace kelsim
