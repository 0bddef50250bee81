// SPDX-License-Identifier: MIT
// Windows: a synchronization waitable timer. Setting it again replaces the due time and leaves it
// unsignalled until then, without waking the thread that waits on it; the wait that sees it
// signalled resets it.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {

bool OpenRestTimer(RestTimer& timer) {
  HANDLE handle = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (handle == nullptr) return false;
  timer.handle = reinterpret_cast<intptr_t>(handle);
  timer.armed.store(0);
  return true;
}

void CloseRestTimer(RestTimer& timer) {
  if (timer.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(timer.handle));
  timer.handle = -1;
}

void SetRestTimer(RestTimer& timer, uint32_t tick) {
  timer.due.store(tick);
  timer.armed.store(1);
  const int32_t ahead = static_cast<int32_t>(tick - TickCount());
  // Relative due times are negative, in units of 100 ns.
  LARGE_INTEGER due;
  due.QuadPart = ahead > 0 ? -static_cast<LONGLONG>(ahead) * 10000 : -1;
  SetWaitableTimer(reinterpret_cast<HANDLE>(timer.handle), &due, 0, nullptr, nullptr, FALSE);
}

void AwaitRestTimer(RestTimer& timer) {
  WaitForSingleObject(reinterpret_cast<HANDLE>(timer.handle), INFINITE);
  timer.armed.store(0);
}

}  // namespace kel::platform
