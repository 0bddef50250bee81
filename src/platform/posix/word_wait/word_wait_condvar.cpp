// SPDX-License-Identifier: MIT
// Portable POSIX: one mutex and condition variable (on the monotonic clock) for every word. The
// waker takes the mutex after the word changed, so a waiter that saw the old value under the mutex
// is already waiting when the broadcast comes.
#include <pthread.h>
#include <time.h>

#include "platform/platform.h"

namespace kel::platform {
namespace {

pthread_mutex_t gWordMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gWordCondition;
pthread_once_t gWordConditionOnce = PTHREAD_ONCE_INIT;

void InitialiseWordCondition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&gWordCondition, &attributes);
  pthread_condattr_destroy(&attributes);
}

pthread_cond_t* WordCondition() {
  pthread_once(&gWordConditionOnce, InitialiseWordCondition);
  return &gWordCondition;
}

}  // namespace

void AwaitWordChange(std::atomic<uint32_t>& word, uint32_t seen, uint32_t ms) {
  pthread_cond_t* condition = WordCondition();
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // One wait: every broadcast ends it, also one that changed no word (the caller re-tests).
  pthread_mutex_lock(&gWordMutex);
  if (word.load() == seen) {
    if (ms == kWaitForever) {
      pthread_cond_wait(condition, &gWordMutex);
    } else {
      pthread_cond_timedwait(condition, &gWordMutex, &until);
    }
  }
  pthread_mutex_unlock(&gWordMutex);
}

void WakeWordWaiters(std::atomic<uint32_t>&) {
  pthread_cond_t* condition = WordCondition();
  pthread_mutex_lock(&gWordMutex);
  pthread_mutex_unlock(&gWordMutex);
  pthread_cond_broadcast(condition);
}

}  // namespace kel::platform
