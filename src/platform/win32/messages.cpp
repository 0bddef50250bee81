// SPDX-License-Identifier: MIT
// Window messages during waits, and the reply signal those waits sleep on: a manual-reset event set
// by the receive thread, awaited in MsgWaitForMultipleObjects so that the caller's messages still
// wake the wait and get dispatched, without spinning the CPU.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {
namespace {

std::atomic<HANDLE> gReplyEvent{nullptr};

// Created on first use by whichever thread comes first; lives until the library unloads.
HANDLE ReplyEvent() {
  HANDLE event = gReplyEvent.load();
  if (event != nullptr) return event;
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (created == nullptr) return nullptr;
  if (!gReplyEvent.compare_exchange_strong(event, created)) {
    CloseHandle(created);
    return event;
  }
  return created;
}

}  // namespace

void LowerReplySignal() {
  if (HANDLE event = ReplyEvent()) ResetEvent(event);
}

void RaiseReplySignal() {
  if (HANDLE event = ReplyEvent()) SetEvent(event);
}

void AwaitReplySignal(uint32_t ms) {
  // PumpMessages ran just before, so only messages that arrive from now on end the wait early.
  if (HANDLE event = ReplyEvent()) {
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

void ReleaseReplySignal() {
  if (HANDLE event = gReplyEvent.exchange(nullptr)) CloseHandle(event);
}

}  // namespace win32
}  // namespace kel::platform
