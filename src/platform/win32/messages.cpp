// SPDX-License-Identifier: MIT
// Window messages during waits, and the reply signal those waits sleep on: a manual-reset event of
// each link, set by its receive thread, awaited in MsgWaitForMultipleObjects so that the caller's
// messages still wake the wait and get dispatched, without spinning the CPU.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {
namespace {

// The link's event is touched only where a thread may sleep on it: the raiser sets it only while
// the caller waits, and the lowerer resets it only once it has been set. A caller that reads the
// port itself raises the signal for nobody, and costs no event calls (each one a round trip to the
// system, and a slow one under Wine). The three flags are bits of the signal's word.
constexpr uint32_t kRaised = 1;
constexpr uint32_t kCallerWaits = 2;
constexpr uint32_t kEventSet = 4;

HANDLE EventOf(ReplySignal& signal) { return static_cast<HANDLE>(signal.event.load()); }

}  // namespace

// The link's event lives from its open to its close; while it is closed nobody raises or awaits it.
bool OpenReplySignal(ReplySignal& signal) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  signal.word.store(0);
  signal.event.store(event);
  return event != nullptr;
}

void CloseReplySignal(ReplySignal& signal) {
  if (HANDLE event = static_cast<HANDLE>(signal.event.exchange(nullptr))) CloseHandle(event);
}

void LowerReplySignal(ReplySignal& signal) {
  signal.word.fetch_and(~kRaised);
  if ((signal.word.fetch_and(~kEventSet) & kEventSet) != 0) {
    if (HANDLE event = EventOf(signal)) ResetEvent(event);
  }
}

void RaiseReplySignal(ReplySignal& signal) {
  if ((signal.word.fetch_or(kRaised) & kCallerWaits) == 0) return;
  if (HANDLE event = EventOf(signal)) {
    signal.word.fetch_or(kEventSet);
    SetEvent(event);
  }
}

bool AwaitReplySignal(ReplySignal& signal, uint32_t ms) {
  // Only messages that are news to the queue since its last pump end the wait early.
  // The waiting flag goes up before the raised flag is looked at, and the raiser looks at the
  // waiting flag after raising: one of the two sees the other.
  if ((signal.word.fetch_or(kCallerWaits) & kRaised) != 0) {
    signal.word.fetch_and(~kCallerWaits);
    return true;
  }
  bool raised = false;
  if (HANDLE event = EventOf(signal)) {
    // An event found set is reset by the next lowering, also one set after a lowering had looked.
    if (MsgWaitForMultipleObjects(1, &event, FALSE, ms, QS_ALLINPUT) == WAIT_OBJECT_0) {
      signal.word.fetch_or(kEventSet);
      raised = true;
    }
  } else {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms < 1 ? ms : 1, QS_ALLINPUT);
  }
  signal.word.fetch_and(~kCallerWaits);
  return raised;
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

const bool kThreadMessageQueues = true;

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
