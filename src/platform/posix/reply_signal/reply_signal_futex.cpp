// SPDX-License-Identifier: MIT
// Linux: a link's reply signal is one word and a futex on it. The caller sleeps in the kernel only
// when the signal is low, and the receive thread enters the kernel only when the caller sleeps: one
// system call each way per reply, and no lock for either side to wait on.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.h"

namespace kel::platform {
namespace {

constexpr uint32_t kRaised = 1;
constexpr uint32_t kSleeping = 2;  // the caller is in (or entering) the futex wait
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* SignalWord(ReplySignal& signal) { return reinterpret_cast<uint32_t*>(&signal.word); }

}  // namespace

bool OpenReplySignal(ReplySignal& signal) {
  signal.word.store(0);
  return true;
}
void CloseReplySignal(ReplySignal&) {}

void LowerReplySignal(ReplySignal& signal) {
  signal.word.fetch_and(~kRaised, std::memory_order_relaxed);
}

void RaiseReplySignal(ReplySignal& signal) {
  if ((signal.word.fetch_or(kRaised, std::memory_order_release) & kSleeping) != 0) {
    syscall(SYS_futex, SignalWord(signal), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

bool AwaitReplySignal(ReplySignal& signal, uint32_t ms) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (;;) {
    uint32_t seen = signal.word.load(std::memory_order_acquire);
    if ((seen & kRaised) != 0) break;
    if ((seen & kSleeping) == 0 &&
        !signal.word.compare_exchange_weak(seen, seen | kSleeping, std::memory_order_acquire)) {
      continue;
    }
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time; it returns at once when the word
    // is no longer what was seen (the signal rose in between).
    if (syscall(SYS_futex, SignalWord(signal), FUTEX_WAIT_BITSET_PRIVATE, seen | kSleeping, &until,
                nullptr, FUTEX_BITSET_MATCH_ANY) != 0 &&
        errno == ETIMEDOUT) {
      break;
    }
  }
  return (signal.word.fetch_and(~kSleeping, std::memory_order_relaxed) & kRaised) != 0;
}

}  // namespace kel::platform
