// SPDX-License-Identifier: MIT
// Window messages during waits, and the reply signal those waits sleep on: a manual-reset event of
// each link, set by its receive thread, awaited in MsgWaitForMultipleObjects so that the caller's
// messages still wake the wait and get dispatched, without spinning the CPU.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {

// The link's event lives from its open to its close; while it is closed nobody raises or awaits it.
bool OpenReplySignal(ReplySignal& signal) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  signal.event.store(event);
  return event != nullptr;
}

void CloseReplySignal(ReplySignal& signal) {
  if (HANDLE event = static_cast<HANDLE>(signal.event.exchange(nullptr))) CloseHandle(event);
}

void LowerReplySignal(ReplySignal& signal) {
  if (HANDLE event = static_cast<HANDLE>(signal.event.load())) ResetEvent(event);
}

void RaiseReplySignal(ReplySignal& signal) {
  if (HANDLE event = static_cast<HANDLE>(signal.event.load())) SetEvent(event);
}

void AwaitReplySignal(ReplySignal& signal, uint32_t ms) {
  // PumpMessages ran just before, so only messages that arrive from now on end the wait early.
  if (HANDLE event = static_cast<HANDLE>(signal.event.load())) {
    MsgWaitForMultipleObjects(1, &event, FALSE, ms, QS_ALLINPUT);
  } else {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms < 1 ? ms : 1, QS_ALLINPUT);
  }
}

void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

namespace win32 {

DWORD WaitPumpingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    PumpMessages();
    DWORD left = INFINITE;
    if (timeoutMs != INFINITE) {
      const DWORD elapsed = GetTickCount() - start;
      left = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
    }
    const DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, left, QS_ALLINPUT);
    if (result < WAIT_OBJECT_0 + count) return result - WAIT_OBJECT_0;
    // Timed out, or the wait itself failed: do not retry it forever.
    if (result != WAIT_OBJECT_0 + count || left == 0) return count;
  }
}

}  // namespace win32
}  // namespace kel::platform
