// SPDX-License-Identifier: MIT
// Window messages during waits, and the reply signal those waits sleep on: a manual-reset event set
// by the receive thread, awaited in MsgWaitForMultipleObjects so that the caller's messages still
// wake the wait and get dispatched, without spinning the CPU.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {
namespace {

std::atomic<HANDLE> gReplyEvent{nullptr};
// The event is touched only where a thread may sleep on it: the raiser sets it only while the
// caller waits, and the lowerer resets it only once it has been set. A caller that reads the port
// itself raises the signal for nobody, and costs no event calls (each one a round trip to the
// system, and a slow one under Wine).
std::atomic<bool> gRaised{false};
std::atomic<bool> gCallerWaits{false};
std::atomic<bool> gEventSet{false};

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
  gRaised.store(false);
  if (gEventSet.exchange(false)) {
    if (HANDLE event = ReplyEvent()) ResetEvent(event);
  }
}

void RaiseReplySignal() {
  gRaised.store(true);
  if (!gCallerWaits.load()) return;
  if (HANDLE event = ReplyEvent()) {
    gEventSet.store(true);
    SetEvent(event);
  }
}

void AwaitReplySignal(uint32_t ms) {
  // PumpMessages ran just before, so only messages that arrive from now on end the wait early.
  // The waiting flag goes up before the raised flag is looked at, and the raiser looks at the
  // waiting flag after raising: one of the two sees the other.
  gCallerWaits.store(true);
  if (gRaised.load()) {
    gCallerWaits.store(false);
    return;
  }
  if (HANDLE event = ReplyEvent()) {
    // An event found set is reset by the next lowering, also one set after a lowering had looked.
    if (MsgWaitForMultipleObjects(1, &event, FALSE, ms, QS_ALLINPUT) == WAIT_OBJECT_0)
      gEventSet.store(true);
  } else {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms < 1 ? ms : 1, QS_ALLINPUT);
  }
  gCallerWaits.store(false);
}

void PumpMessages() {
  // An empty queue (nothing posted, sent, input, timer or paint) costs one look instead of a peek.
  if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) return;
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
