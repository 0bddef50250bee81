// SPDX-License-Identifier: MIT
// The receive thread: started with CreateThread, awaited on its handle while messages are
// dispatched.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {
namespace {

// One receive thread at a time. When its body has returned, the thread parks: it signals `finished`
// and waits for `release` in one call, so from then on it runs none of this library's code until
// AwaitThreadEnd lets it go.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
  HANDLE finished;
  HANDLE release;
};
ThreadStart gThreadStart = {nullptr, nullptr, nullptr, nullptr};

// Inside DllMain: how long the thread may take to park before it is ended (on Windows it parks
// within microseconds of the wake-up).
constexpr DWORD kUnloadGraceMs = 250;

DWORD WINAPI RunThread(LPVOID) {
  gThreadStart.body(gThreadStart.argument);
  SignalObjectAndWait(gThreadStart.finished, gThreadStart.release, INFINITE, FALSE);
  return 0;
}

void CloseStartEvents() {
  if (gThreadStart.finished != nullptr) CloseHandle(gThreadStart.finished);
  if (gThreadStart.release != nullptr) CloseHandle(gThreadStart.release);
  gThreadStart.finished = nullptr;
  gThreadStart.release = nullptr;
}

}  // namespace

bool StartThread(void (*body)(void*), void* argument, ThreadHandle* handle) {
  gThreadStart.body = body;
  gThreadStart.argument = argument;
  gThreadStart.finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  gThreadStart.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (gThreadStart.finished == nullptr || gThreadStart.release == nullptr) {
    CloseStartEvents();
    return false;
  }
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunThread, nullptr, 0, &id);
  if (thread == nullptr) {
    CloseStartEvents();
    return false;
  }
  *handle = reinterpret_cast<ThreadHandle>(thread);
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
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  const HANDLE ends[2] = {thread, gThreadStart.finished};
  const HANDLE gone[1] = {thread};
  if (win32::gInLoaderNotification.load()) {
    if (win32::WaitPumpingMessages(2, ends, kUnloadGraceMs) != 0) {
      TerminateThread(thread, 0);
      win32::WaitPumpingMessages(1, gone, INFINITE);
    }
  } else if (win32::WaitPumpingMessages(2, ends, INFINITE) == 1) {
    SetEvent(gThreadStart.release);
    win32::WaitPumpingMessages(1, gone, INFINITE);
  }
  CloseHandle(thread);
  CloseStartEvents();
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
