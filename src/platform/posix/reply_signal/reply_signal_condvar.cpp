// SPDX-License-Identifier: MIT
// Portable POSIX: a link's reply signal is its word, awaited with the word waits (one mutex and
// condition variable on the monotonic clock for every word).
#include "platform/platform.h"

namespace kel::platform {

bool OpenReplySignal(ReplySignal& signal) {
  signal.word.store(0);
  return true;
}
void CloseReplySignal(ReplySignal&) {}

void LowerReplySignal(ReplySignal& signal) { signal.word.store(0); }

void RaiseReplySignal(ReplySignal& signal) {
  signal.word.store(1);
  WakeWordWaiters(signal.word);
}

bool AwaitReplySignal(ReplySignal& signal, uint32_t ms) {
  const uint32_t start = TickCount();
  for (;;) {
    if (signal.word.load() != 0) return true;
    const uint32_t waited = TickCount() - start;
    if (waited >= ms) return false;
    AwaitWordChange(signal.word, 0, ms - waited);
  }
}

}  // namespace kel::platform
