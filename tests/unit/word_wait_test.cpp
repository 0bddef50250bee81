// SPDX-License-Identifier: MIT
// The platform's word wait, on which the receive thread and the caller hand the port over (a futex
// on Linux, a condition variable in the portable build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace kel {
namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WordWait, EndsAtOnceOnAChangedWordAtItsTimeOrWhenWoken) {
  std::atomic<uint32_t> word{1};
  Clock::time_point start = Clock::now();
  platform::AwaitWordChange(word, 0, 5000);  // the word no longer holds 0
  EXPECT_LT(MillisecondsSince(start), 1000);

  start = Clock::now();
  platform::AwaitWordChange(word, 1, 40);
  EXPECT_GE(MillisecondsSince(start), 39);
  EXPECT_LT(MillisecondsSince(start), 2000);

  // A waker that changes the word ends a wait without a time limit; the waiter re-tests the word,
  // as the link does, since a wait may end early.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    word.store(2);
    platform::WakeWordWaiters(word);
  });
  start = Clock::now();
  while (word.load() == 1) platform::AwaitWordChange(word, 1, platform::kWaitForever);
  EXPECT_LT(MillisecondsSince(start), 5000);
  waker.join();
}

TEST(WordWait, AWakeEndsTheWaitAlsoWhenTheWordStaysAsItWas) {
  // The link ends the receive thread's linger this way: it changes what the waiter tests beside
  // the word.
  // Woken again and again: a wake that lands just before the waiter sleeps is lost by design.
  std::atomic<uint32_t> word{0};
  std::atomic<bool> woken{false};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    while (!woken.load()) platform::AwaitWordChange(word, 0, 10000);
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const Clock::time_point start = Clock::now();
  woken.store(true);
  while (!done.load() && MillisecondsSince(start) < 5000) {
    platform::WakeWordWaiters(word);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.join();
  EXPECT_LT(MillisecondsSince(start), 5000);
}

}  // namespace
}  // namespace kel
