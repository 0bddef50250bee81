// SPDX-License-Identifier: MIT
// The millisecond tick, plain sleeps and the process id.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {

uint32_t TickCount() { return GetTickCount(); }

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

void SleepUntilTick(uint32_t tick) {
  for (uint32_t now = GetTickCount(); static_cast<int32_t>(tick - now) > 0; now = GetTickCount()) {
    Sleep(tick - now);
  }
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace kel::platform
