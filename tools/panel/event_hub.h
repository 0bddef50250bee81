// SPDX-License-Identifier: MIT
// EventHub: fans the worker's readings out to the Server-Sent Events streams. The worker publishes;
// each stream waits on the hub from its own HTTP thread and never touches the library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace panel {

class EventHub {
 public:
  explicit EventHub(size_t maxSubscribers = 4, size_t keptEvents = 512);

  // `data` is one line of JSON.
  void Publish(const std::string& event, const std::string& data);

  // A stream takes a place before it starts and gives it back when it ends; false when all places
  // are taken. The cursor starts at the newest event: a new stream sees only what follows.
  bool Subscribe(uint64_t& cursor);
  void Unsubscribe();
  size_t Subscribers() const;

  // The events after `cursor`, formatted for the stream, and the cursor moved past them; "" when
  // none came within `timeout`; nullopt once the hub is closed. A stream that fell behind the kept
  // events skips to the oldest one kept.
  std::optional<std::string> WaitAfter(uint64_t& cursor, std::chrono::milliseconds timeout);

  void Close();  // wakes every stream for good (shutdown)

 private:
  struct Event {
    uint64_t sequence;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  uint64_t nextSequence_ = 1;
  size_t subscribers_ = 0;
  const size_t maxSubscribers_;
  const size_t keptEvents_;
  bool closed_ = false;
};

}  // namespace panel
