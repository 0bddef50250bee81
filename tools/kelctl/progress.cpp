// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kelctl::progress {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kShowAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::mutex gMutex;
std::condition_variable gWake;
std::string gLabel;
Clock::time_point gStarted;
bool gRunning = false;
bool gDrawn = false;
std::thread gThread;

void Draw() {
  const double seconds = std::chrono::duration<double>(Clock::now() - gStarted).count();
  std::printf("\r\033[K%s ... %.1f s", gLabel.c_str(), seconds);
  std::fflush(stdout);
  gDrawn = true;
}

void Run() {
  std::unique_lock lock(gMutex);
  if (gWake.wait_until(lock, gStarted + kShowAfter, [] { return !gRunning; })) return;
  while (gRunning) {
    Draw();
    gWake.wait_for(lock, kRedrawEvery, [] { return !gRunning; });
  }
}

}  // namespace

void Begin(const std::string& label) {
  Finish();
  if (isatty(STDOUT_FILENO) == 0) return;  // scripts read results only
  std::lock_guard lock(gMutex);
  gLabel = label;
  gStarted = Clock::now();
  gRunning = true;
  gDrawn = false;
  gThread = std::thread(Run);
}

void SetLabel(const std::string& label) {
  std::lock_guard lock(gMutex);
  gLabel = label;
}

void Finish() {
  {
    std::lock_guard lock(gMutex);
    if (!gThread.joinable()) return;
    gRunning = false;
  }
  gWake.notify_all();
  gThread.join();
  if (gDrawn) {
    std::printf("\r\033[K");
    std::fflush(stdout);
    gDrawn = false;
  }
}

}  // namespace kelctl::progress
