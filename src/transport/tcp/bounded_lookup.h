// SPDX-License-Identifier: MIT
// A name lookup within the connect bound. The system's resolver call cannot be given a deadline
// (a resolver that never answers holds it for its own retries, 10 s and more), so it runs on a
// thread of its own and the open waits for it only as long as the bound allows.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <thread>

namespace kel::transport::tcp {

// Runs `lookup()` (which returns a Result) and waits at most `boundMs` for it. True with the
// result in `*result` when it came in time. Otherwise false: the lookup's thread goes on alone and
// hands its late result to `release`, so nothing leaks and nothing is written to the caller's
// memory. Without a thread to spare, the lookup runs here, unbounded as the system's call is.
template <typename Result, typename Lookup, typename Release>
bool LookUpWithin(uint32_t boundMs, Lookup lookup, Release release, Result* result) {
  // Held by the caller and by the lookup's thread; the last one to let go deletes it. (A counted
  // record of its own rather than std::shared_ptr, whose shared tag would be a unique global
  // symbol that keeps the library from ever being unloaded.)
  struct Shared {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    Result value{};
    std::atomic<int> holders{2};
    void LetGo() {
      if (holders.fetch_sub(1) == 1) delete this;
    }
  };
  Shared* const shared = new Shared;
  try {
    std::thread([shared, lookup, release] {
      const Result value = lookup();
      {
        std::lock_guard<std::mutex> hold(shared->lock);
        if (shared->abandoned) {
          release(value);
        } else {
          shared->value = value;
          shared->done = true;
          shared->finished.notify_all();
        }
      }
      shared->LetGo();
    }).detach();
  } catch (...) {
    delete shared;
    *result = lookup();
    return true;
  }
  bool inTime;
  {
    std::unique_lock<std::mutex> hold(shared->lock);
    inTime = shared->finished.wait_for(hold, std::chrono::milliseconds(boundMs),
                                       [&] { return shared->done; });
    if (inTime) {
      *result = shared->value;
    } else {
      shared->abandoned = true;
    }
  }
  shared->LetGo();
  return inTime;
}

}  // namespace kel::transport::tcp
