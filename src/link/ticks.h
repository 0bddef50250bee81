// SPDX-License-Identifier: MIT
// Millisecond ticks and deadlines. The tick is 32 bits and wraps every 49.7 days, so a deadline is
// compared by the signed difference, never by plain magnitude.
#pragma once
#include <cstdint>

namespace kel::link {

uint32_t Now();
uint32_t DeadlineAfter(uint32_t milliseconds);
// True when `tick` is later than `deadline` (wrap-safe).
constexpr bool IsPast(uint32_t tick, uint32_t deadline) {
  return static_cast<int32_t>(tick - deadline) > 0;
}
// Milliseconds from `tick` until `deadline` is past; 0 when it already is.
constexpr uint32_t MillisecondsUntilPast(uint32_t tick, uint32_t deadline) {
  return IsPast(tick, deadline) ? 0 : deadline - tick + 1;
}
// A fixed wait: sleeps until the tick is past the deadline; dispatches no window messages.
void SleepUntilPast(uint32_t deadline);

// Tests replace the tick source (for example to run near the wrap). nullptr restores the
// platform's.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource source);

}  // namespace kel::link
