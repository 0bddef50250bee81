// SPDX-License-Identifier: MIT
// Portable POSIX: the rest is a timed word wait on the armed flag. A setting that moves the ring
// earlier (or arms a timer nobody set) wakes the sleeper; one that moves it later lets it wake at
// the earlier tick and sleep on to the new one.
#include "platform/platform.h"

namespace kel::platform {

bool OpenRestTimer(RestTimer& timer) {
  timer.armed.store(0);
  return true;
}

void CloseRestTimer(RestTimer&) {}

void SetRestTimer(RestTimer& timer, uint32_t tick) {
  const uint32_t before = timer.due.exchange(tick);
  const bool wasArmed = timer.armed.exchange(1) == 1;
  if (!wasArmed || static_cast<int32_t>(tick - before) < 0) WakeWordWaiters(timer.armed);
}

void AwaitRestTimer(RestTimer& timer) {
  for (;;) {
    if (timer.armed.load() == 0) {
      AwaitWordChange(timer.armed, 0, kWaitForever);
      continue;
    }
    const int32_t ahead = static_cast<int32_t>(timer.due.load() - TickCount());
    if (ahead <= 0) {
      uint32_t armed = 1;
      if (timer.armed.compare_exchange_strong(armed, 0)) return;
      continue;
    }
    AwaitWordChange(timer.armed, 1, static_cast<uint32_t>(ahead));
  }
}

}  // namespace kel::platform
