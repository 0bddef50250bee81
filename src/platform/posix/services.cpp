// SPDX-License-Identifier: MIT
// The platform services on POSIX: pthreads, CLOCK_MONOTONIC ticks and sleeps, the process id, and
// stderr for diagnostics.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kel::platform {

namespace {
// Each start has its own record: links on several threads open at once.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* RunThread(void* start) {
  const ThreadStart run = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  run.body(run.argument);
  return nullptr;
}
}  // namespace

bool StartThread(void (*body)(void*), void* argument, ThreadHandle* handle) {
  auto* start = new ThreadStart{body, argument};
  // The receive thread takes no signals: the application's handlers run on its own threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int failed = pthread_create(&thread, nullptr, RunThread, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failed != 0) {
    delete start;
    return false;
  }
  *handle = static_cast<ThreadHandle>(thread);
  return true;
}

void AwaitThreadEnd(ThreadHandle handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SleepMilliseconds(uint32_t ms) {
  timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void SleepUntilTick(uint32_t tick) {
  // The tick is the monotonic clock in whole milliseconds, so it reaches `tick` at an exact instant
  // of that clock: sleep to that instant rather than for a count of whole milliseconds.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowMs =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  const int32_t ahead = static_cast<int32_t>(tick - static_cast<uint32_t>(nowMs));
  if (ahead <= 0) return;
  const uint64_t targetMs = nowMs + static_cast<uint64_t>(ahead);
  const timespec target{static_cast<time_t>(targetMs / 1000u),
                        static_cast<long>(targetMs % 1000u) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
  }
}

namespace {
// getpid() is a system call on every use; the link asks on every write. The id is kept, and a
// forked child forgets the copy it inherited.
std::atomic<uint32_t> gProcessId{0};
pthread_once_t gForkHandlerOnce = PTHREAD_ONCE_INIT;
void ForgetProcessId() { gProcessId.store(0, std::memory_order_relaxed); }
void InstallForkHandler() { (void)pthread_atfork(nullptr, nullptr, ForgetProcessId); }
}  // namespace

uint32_t CurrentProcessId() {
  uint32_t id = gProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    pthread_once(&gForkHandlerOnce, InstallForkHandler);
    id = static_cast<uint32_t>(getpid());
    gProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

void PumpMessages() {}  // no per-thread window message queue on Linux
const bool kThreadMessageQueues = false;

void DebugOutput(const char* text) {
  const char* setting = std::getenv("KEL900_DEBUG");
  if (setting != nullptr && *setting != '\0' && std::strcmp(setting, "0") != 0)
    std::fputs(text, stderr);
}

void ShowMessageBox(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace kel::platform
