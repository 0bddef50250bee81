// SPDX-License-Identifier: MIT
// Callers on several threads: the library takes one call at a time, so every call's lines and reply
// stay whole, and its process-wide values stay consistent.
#include <atomic>
#include <chrono>
#include <thread>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using Threads = SimulatorTest;

TEST_F(Threads, CallsFromSeveralThreadsAreServedOneAtATime) {
  OpenSimPort();
  sim.SetPortInputs('A', 37);
  ASSERT_EQ(IOPortConfigure(0), 1);
  sim.ClearLog();
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  callers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // One call reads and returns its own value, whatever the other threads do meanwhile.
        if (IOPortRead() != 37) ++wrong;
        if (t % 2 == 0 && KelCommand("PWA0") != 1) ++wrong;
        (void)KelGetError();
        (void)KelGetErrorMessage();
        (void)KelGetValue();
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every line arrived whole: no command was interleaved with another.
  const LineList lines = Lines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds + kThreads / 2 * kRounds));
  for (const std::string& line : lines) EXPECT_TRUE(line == "PRA" || line == "PWA0") << line;
}

TEST_F(Threads, AGetterNeverWaitsForAnotherThreadsCall) {
  OpenSimPort();
  sim.SetSilent(true);
  std::atomic<long long> gettersMs{-1};
  std::thread probe([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside the command's waits
    gettersMs = MillisecondsOf([] {
      (void)KelGetError();
      (void)KelGetValue();
      (void)KelGetErrorMessage();
    });
  });
  EXPECT_EQ(KelCommand("PRA"), 0);
  probe.join();
  EXPECT_GE(gettersMs.load(), 0);
  EXPECT_LT(gettersMs.load(), 500);  // not the rest of the command's 950 ms
}

}  // namespace
}  // namespace kel::testing
