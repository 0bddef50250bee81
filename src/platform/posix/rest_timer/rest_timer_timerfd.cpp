// SPDX-License-Identifier: MIT
// Linux: a timerfd on the monotonic clock. Moving it is one system call and wakes nobody; its
// expiry count is reset by every setting, so a wait sees only the ring of the latest.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace kel::platform {

bool OpenRestTimer(RestTimer& timer) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return false;
  timer.handle = fd;
  timer.armed.store(0);
  return true;
}

void CloseRestTimer(RestTimer& timer) {
  if (timer.handle >= 0) close(static_cast<int>(timer.handle));
  timer.handle = -1;
}

void SetRestTimer(RestTimer& timer, uint32_t tick) {
  timer.due.store(tick);
  timer.armed.store(1);
  const int32_t ahead = static_cast<int32_t>(tick - TickCount());
  // A zero setting would disarm the timer: a tick that has passed rings after a nanosecond.
  const int64_t nanoseconds = ahead > 0 ? static_cast<int64_t>(ahead) * 1000000 : 1;
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  setting.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  (void)timerfd_settime(static_cast<int>(timer.handle), 0, &setting, nullptr);
}

void AwaitRestTimer(RestTimer& timer) {
  uint64_t rings = 0;
  while (read(static_cast<int>(timer.handle), &rings, sizeof rings) < 0 && errno == EINTR) {
  }
  timer.armed.store(0);
}

}  // namespace kel::platform
