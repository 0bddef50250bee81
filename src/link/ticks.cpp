// SPDX-License-Identifier: MIT
#include "link/ticks.h"

#include <atomic>

#include "platform/platform.h"

namespace kel::link {
namespace {
std::atomic<TickSource> gTickSource{nullptr};
}

uint32_t Now() {
  const TickSource source = gTickSource.load(std::memory_order_relaxed);
  return source ? source() : platform::TickCount();
}

uint32_t DeadlineAfter(uint32_t milliseconds) { return Now() + milliseconds; }

void SleepUntilPast(uint32_t deadline) {
  if (gTickSource.load(std::memory_order_relaxed) == nullptr) {
    // The first tick past the deadline is deadline + 1: wake at its start, not whole ms later.
    for (uint32_t t = Now(); !IsPast(t, deadline); t = Now())
      platform::SleepUntilTick(deadline + 1);
    return;
  }
  for (uint32_t t = Now(); !IsPast(t, deadline); t = Now()) {
    platform::SleepMilliseconds(MillisecondsUntilPast(t, deadline));
  }
}

void SetTickSourceForTesting(TickSource source) { gTickSource.store(source); }

}  // namespace kel::link
