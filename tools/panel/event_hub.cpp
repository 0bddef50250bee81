// SPDX-License-Identifier: MIT
#include "event_hub.h"

namespace panel {

EventHub::EventHub(size_t maxSubscribers, size_t keptEvents)
    : maxSubscribers_(maxSubscribers), keptEvents_(keptEvents) {}

void EventHub::Publish(const std::string& event, const std::string& data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    events_.push_back({nextSequence_++, "event: " + event + "\ndata: " + data + "\n\n"});
    while (events_.size() > keptEvents_) events_.pop_front();
  }
  changed_.notify_all();
}

bool EventHub::Subscribe(uint64_t& cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || subscribers_ >= maxSubscribers_) return false;
  ++subscribers_;
  cursor = nextSequence_ - 1;
  return true;
}

void EventHub::Unsubscribe() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (subscribers_ > 0) --subscribers_;
}

size_t EventHub::Subscribers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_;
}

std::optional<std::string> EventHub::WaitAfter(uint64_t& cursor,
                                               std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || nextSequence_ - 1 > cursor; });
  if (closed_) return std::nullopt;
  std::string text;
  for (const Event& e : events_) {
    if (e.sequence > cursor) text += e.text;
  }
  cursor = nextSequence_ - 1;
  return text;
}

void EventHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace panel
