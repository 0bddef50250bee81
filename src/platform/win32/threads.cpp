// SPDX-License-Identifier: MIT
// The receive thread: started with CreateThread, awaited on its handle while messages are
// dispatched.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {
namespace {

// Each receive thread has its own record, which its handle points to. When its body has returned,
// the thread parks: it signals `finished` and waits for `release` in one call, so from then on it
// runs none of this library's code until AwaitThreadEnd lets it go.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
  HANDLE finished;
  HANDLE release;
  HANDLE thread;
};

// Inside DllMain: how long the thread may take to park before it is ended (on Windows it parks
// within microseconds of the wake-up).
constexpr DWORD kUnloadGraceMs = 250;

DWORD WINAPI RunThread(LPVOID argument) {
  ThreadStart& start = *static_cast<ThreadStart*>(argument);
  start.body(start.argument);
  SignalObjectAndWait(start.finished, start.release, INFINITE, FALSE);
  return 0;
}

void ReleaseStart(ThreadStart* start) {
  if (start->finished != nullptr) CloseHandle(start->finished);
  if (start->release != nullptr) CloseHandle(start->release);
  delete start;
}

}  // namespace

bool StartThread(void (*body)(void*), void* argument, ThreadHandle* handle) {
  auto* start = new ThreadStart{body, argument, nullptr, nullptr, nullptr};
  start->finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  start->release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (start->finished == nullptr || start->release == nullptr) {
    ReleaseStart(start);
    return false;
  }
  DWORD id = 0;
  start->thread = CreateThread(nullptr, 0, RunThread, start, 0, &id);
  if (start->thread == nullptr) {
    ReleaseStart(start);
    return false;
  }
  *handle = reinterpret_cast<ThreadHandle>(start);
  return true;
}

// Ends when the body has returned (the thread is parked) or the thread is gone: the system ends
// every other thread before the process-exit notification, and their handles are signalled then. A
// parked thread is let go and awaited. Inside DllMain the loader lock is held. A thread cannot
// finish exiting then (it needs the lock for its detach notifications), and Wine completes a serial
// event wait on a helper thread that cannot start until the lock is free, so a wait begun just
// before the unload never ends. There the thread gets a grace period to park and is then ended
// where it stands: parked, it holds no lock and runs none of our code; still in its event wait, it
// holds no lock either, and that wait's record is not in our image, so its late completion is
// harmless.
void AwaitThreadEnd(ThreadHandle handle) {
  ThreadStart* start = reinterpret_cast<ThreadStart*>(handle);
  HANDLE thread = start->thread;
  const HANDLE ends[2] = {thread, start->finished};
  const HANDLE gone[1] = {thread};
  if (win32::gInLoaderNotification.load()) {
    if (win32::WaitPumpingMessages(2, ends, kUnloadGraceMs) != 0) {
      TerminateThread(thread, 0);
      win32::WaitPumpingMessages(1, gone, INFINITE);
    }
  } else if (win32::WaitPumpingMessages(2, ends, INFINITE) == 1) {
    SetEvent(start->release);
    win32::WaitPumpingMessages(1, gone, INFINITE);
  }
  CloseHandle(thread);
  ReleaseStart(start);
}

}  // namespace kel::platform

// ---- Word waits: one lock and condition for every word (a caller waits here only while the
// receive thread hands the port over).
namespace kel::platform {
namespace {
SRWLOCK gWordLock = SRWLOCK_INIT;
CONDITION_VARIABLE gWordCondition = CONDITION_VARIABLE_INIT;
}  // namespace

void AwaitWordChange(std::atomic<uint32_t>& word, uint32_t seen, uint32_t ms) {
  const DWORD timeout = ms == kWaitForever ? INFINITE : static_cast<DWORD>(ms);
  AcquireSRWLockExclusive(&gWordLock);
  if (word.load() == seen) SleepConditionVariableSRW(&gWordCondition, &gWordLock, timeout, 0);
  ReleaseSRWLockExclusive(&gWordLock);
}

void WakeWordWaiters(std::atomic<uint32_t>&) {
  AcquireSRWLockExclusive(&gWordLock);
  ReleaseSRWLockExclusive(&gWordLock);
  WakeAllConditionVariable(&gWordCondition);
}

}  // namespace kel::platform
