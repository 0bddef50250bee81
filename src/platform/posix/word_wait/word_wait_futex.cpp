// SPDX-License-Identifier: MIT
// Linux: a futex on the word itself. A waker that finds nobody asleep still makes one system call;
// the link only wakes where a thread may be waiting.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/platform.h"

namespace kel::platform {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* WordOf(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

void AwaitWordChange(std::atomic<uint32_t>& word, uint32_t seen, uint32_t ms) {
  timespec relative{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // FUTEX_WAIT returns at once when the word no longer holds `seen`.
  syscall(SYS_futex, WordOf(word), FUTEX_WAIT_PRIVATE, seen,
          ms == kWaitForever ? nullptr : &relative, nullptr, 0);
}

void WakeWordWaiters(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, WordOf(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace kel::platform
