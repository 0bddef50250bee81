// SPDX-License-Identifier: MIT
// Portable POSIX: the reply signal is a flag under a mutex and a condition variable on the
// monotonic clock. The receive thread signals after it has let go of the mutex, so the woken caller
// finds it free.
#include <pthread.h>
#include <time.h>

#include "platform/platform.h"

namespace kel::platform {
namespace {

pthread_mutex_t gReplyMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gReplyCondition;
pthread_once_t gReplyConditionOnce = PTHREAD_ONCE_INIT;
bool gReplyRaised = false;

void InitialiseReplyCondition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&gReplyCondition, &attributes);
  pthread_condattr_destroy(&attributes);
}

pthread_cond_t* ReplyCondition() {
  pthread_once(&gReplyConditionOnce, InitialiseReplyCondition);
  return &gReplyCondition;
}

}  // namespace

void LowerReplySignal() {
  pthread_mutex_lock(&gReplyMutex);
  gReplyRaised = false;
  pthread_mutex_unlock(&gReplyMutex);
}

void RaiseReplySignal() {
  pthread_cond_t* condition = ReplyCondition();
  pthread_mutex_lock(&gReplyMutex);
  gReplyRaised = true;
  pthread_mutex_unlock(&gReplyMutex);
  pthread_cond_signal(condition);
}

void AwaitReplySignal(uint32_t ms) {
  pthread_cond_t* condition = ReplyCondition();
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&gReplyMutex);
  int result = 0;
  while (!gReplyRaised && result == 0)
    result = pthread_cond_timedwait(condition, &gReplyMutex, &until);
  pthread_mutex_unlock(&gReplyMutex);
}

}  // namespace kel::platform
