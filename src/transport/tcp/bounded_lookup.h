// SPDX-License-Identifier: MIT
// A name lookup within the connect bound. The system's resolver call cannot be given a deadline
// (a resolver that never answers holds it for its own retries, 10 s and more), so it runs on a
// thread of its own and the open waits for it only as long as the bound allows.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kel::transport::tcp {

// Runs `lookup()` (which returns a Result) and waits at most `boundMs` for it. True with the
// result in `*result` when it came in time. Otherwise false: the lookup's thread goes on alone and
// hands its late result to `release`, so nothing leaks and nothing is written to the caller's
// memory. Without a thread to spare, the lookup runs here, unbounded as the system's call is.
template <typename Result, typename Lookup, typename Release>
bool LookUpWithin(uint32_t boundMs, Lookup lookup, Release release, Result* result) {
  struct Shared {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    Result value{};
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, lookup, release] {
      const Result value = lookup();
      std::lock_guard<std::mutex> hold(shared->lock);
      if (shared->abandoned) {
        release(value);
        return;
      }
      shared->value = value;
      shared->done = true;
      shared->finished.notify_all();
    }).detach();
  } catch (...) {
    *result = lookup();
    return true;
  }
  std::unique_lock<std::mutex> hold(shared->lock);
  if (!shared->finished.wait_for(hold, std::chrono::milliseconds(boundMs),
                                 [&] { return shared->done; })) {
    shared->abandoned = true;
    return false;
  }
  *result = shared->value;
  return true;
}

}  // namespace kel::transport::tcp
