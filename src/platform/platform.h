// SPDX-License-Identifier: MIT
// The operating system's services apart from the transport: threads, the tick and sleeps, the reply
// signal, the message pump, the process id and diagnostics. Everything above it is portable; the
// build picks platform/posix or platform/win32 to implement it. Each operation says which thread
// calls it, whether it blocks, and what it returns.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/assignable.h"

namespace kel::platform {

// ---- Threads
// ---------------------------------------------------------------------------------------

using ThreadHandle = uintptr_t;
// Starts `body(argument)` running at once. False when the thread cannot be created.
bool StartThread(void (*body)(void*), void* argument, ThreadHandle* handle);
// Blocks until the thread has ended (also when it ended long ago, or the system ended it at process
// exit), keeping the caller's window messages flowing, then releases the handle.
void AwaitThreadEnd(ThreadHandle handle);

// ---- Time
// --------------------------------------------------------------------------------------------

// The 32-bit millisecond tick; wraps every 49.7 days.
uint32_t TickCount();
// Sleeps the caller's thread; dispatches no messages.
void SleepMilliseconds(uint32_t ms);
// Sleeps the caller's thread until TickCount() reaches `tick` (wrap-safe; at once when it has),
// waking as close after that instant as the system allows; dispatches no messages.
void SleepUntilTick(uint32_t tick);

// ---- Process
// -------------------------------------------------------------------------------------

// The calling process's id: a forked child's differs from the opener's.
uint32_t CurrentProcessId();

// ---- Reply signal: set by a link's receive thread, awaited by the caller's thread
// ------------

// One per link. The member values are the state of a link that is not open; on Windows `event`
// is the link's event from OpenReplySignal to CloseReplySignal.
struct ReplySignal {
  std::atomic<uint32_t> word{0};
  std::atomic<void*> event{nullptr};
  ReplySignal() noexcept = default;
  // A record holding one is assigned only while its link is closed: the signal stays as it is.
  ReplySignal(const ReplySignal& /*other*/) noexcept {}
  ReplySignal& operator=(const ReplySignal& /*other*/) noexcept { return *this; }
};
// Caller's thread, as the link opens (false when the system refuses the resources) and after it
// closed (its receive thread ended).
bool OpenReplySignal(ReplySignal& signal);
void CloseReplySignal(ReplySignal& signal);
// Caller's thread, before a command is sent: the signal is lowered.
void LowerReplySignal(ReplySignal& signal);
// Receive thread, once a line was answered: wakes the waiter without holding a lock the waiter
// needs. The signal stays raised.
void RaiseReplySignal(ReplySignal& signal);
// Caller's thread: blocks until the signal is raised, a window message arrives, or `ms` pass.
// True when it returns for the raised signal: a window message that came meanwhile still ends the
// next wait at once (it is news to the queue until the next pump), so the caller need not pump
// before that wait.
bool AwaitReplySignal(ReplySignal& signal, uint32_t ms);
// Caller's thread: dispatches every window message waiting for the thread; never waits for one.
void PumpMessages();
// Whether threads have window message queues (Windows): a reply wait must then also wake for them.
extern const bool kThreadMessageQueues;

// ---- Word waits: a thread sleeps until another changes a word and wakes it
// -------------------

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// Blocks at most `ms` (kWaitForever: no limit), or not at all when `word` no longer holds `seen`.
// A change of the word ends the wait only together with WakeWordWaiters; the wait may also end
// early for no reason, so the caller re-tests what it waits for.
void AwaitWordChange(std::atomic<uint32_t>& word, uint32_t seen, uint32_t ms);
// After changing `word` (or what its waiters test beside it): wakes every thread in
// AwaitWordChange on it.
void WakeWordWaiters(std::atomic<uint32_t>& word);

// ---- Rest timer: one thread sleeps until a tick that other threads may move, also later, without
// waking it (where the system has a timer for it; elsewhere a later tick wakes the sleeper once)
// -------------------

struct RestTimer {
  intptr_t handle = -1;                 // the system's timer, where one is used; -1 while closed
  AssignableAtomic<uint32_t> due{0};    // the tick it rings at, while armed
  AssignableAtomic<uint32_t> armed{0};  // 1 from a SetRestTimer until the wait that sees it ring
};
// Caller's thread. False when the system has no timer to give (errno or the last error set).
bool OpenRestTimer(RestTimer& timer);
// Caller's thread, once no thread waits on it.
void CloseRestTimer(RestTimer& timer);
// Any thread; never blocks. The timer rings at `tick` (at once when that has passed) instead of
// when it was set to ring before. Costs a system call where the system keeps the timer.
void SetRestTimer(RestTimer& timer, uint32_t tick);
// The one thread that rests on the timer: blocks until it rings, and takes that ring (a timer that
// has rung waits for the next SetRestTimer). Dispatches no messages.
void AwaitRestTimer(RestTimer& timer);

// ---- Diagnostics
// -----------------------------------------------------------------------------------

// Writes `text` to the debug output (on POSIX: stderr, when KEL900_DEBUG is set, not empty and not
// 0).
void DebugOutput(const char* text);
// Blocks until the user dismisses it (where there is a user).
void ShowMessageBox(const char* text, const char* caption);

}  // namespace kel::platform
