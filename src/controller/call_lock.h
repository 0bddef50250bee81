// SPDX-License-Identifier: MIT
// A controller's call lock: one call at a time, in the order the calls arrived (a ticket lock, so
// that a thread calling in a loop cannot starve another), and re-entrant for the thread that holds
// it (an export calling another, a window-message handler called from a reply wait).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/platform.h"

namespace kel::controller {

class CallLock {
 public:
  void Lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_acquire) == self) {
      ++depth_;
      return;
    }
    // Sequentially consistent: a holder that lets go either sees this ticket and wakes the waiters,
    // or this thread sees its release and does not wait.
    const uint32_t ticket = next_.fetch_add(1);
    for (uint32_t serving = serving_.load(); serving != ticket; serving = serving_.load()) {
      platform::AwaitWordChange(serving_, serving, platform::kWaitForever);
    }
    owner_.store(self, std::memory_order_release);
    depth_ = 1;
  }
  void Unlock() {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id{}, std::memory_order_release);
    const uint32_t serving = serving_.fetch_add(1) + 1;
    if (next_.load() != serving) platform::WakeWordWaiters(serving_);
  }
  // Calls of the holder under way (1 for the outermost); meaningful to the holder only.
  int Depth() const { return depth_; }

 private:
  std::atomic<uint32_t> next_{0};
  std::atomic<uint32_t> serving_{0};
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // written by the holder only
};

}  // namespace kel::controller
