// SPDX-License-Identifier: MIT
// A clock of the test's own for the library and a loop:// controller at once, so that a schedule of
// late and lost answers runs in a moment and the same seed runs the same way every time. The clock
// moves only on the test's thread: by one step each time the library reads the tick there, and by
// Advance. Each move first lets the controller's receive thread take everything now due, then
// raises the reply signal, so the library's reply waits never sleep on the real clock; a wait of
// N ms is N / step passes.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "link/ticks.h"
#include "platform/platform.h"
#include "transport/loop/loop.h"

namespace kel::testing {

class VirtualClock {
 public:
  // Installs the clock as the library's tick source, starting at `start`; the calling thread is
  // the one whose reads move it.
  static void Start(uint32_t start, uint32_t stepMs = 1) {
    now_.store(start);
    step_ = stepMs;
    mover_ = std::this_thread::get_id();
    link::SetTickSourceForTesting(Tick);
  }
  static void Stop() { link::SetTickSourceForTesting(nullptr); }
  static uint32_t Now() { return now_.load(); }
  // The loop port whose receive thread each move waits for; nullptr once it closes.
  static void Serve(transport::loop::Controller* controller) { controller_.store(controller); }
  // The test's thread: moves the clock by `ms`, a step at a time, as a wait of that long would.
  static void Advance(uint32_t ms) {
    for (uint32_t moved = 0; moved < ms; moved += step_) Move(step_);
  }

 private:
  static uint32_t Tick() {
    if (std::this_thread::get_id() != mover_) return now_.load();
    Move(step_);
    platform::RaiseReplySignal();
    return now_.load();
  }
  static void Move(uint32_t ms) {
    now_.fetch_add(ms);
    if (transport::loop::Controller* controller = controller_.load()) controller->ClockMoved();
  }

  static inline std::atomic<uint32_t> now_{0};
  static inline uint32_t step_ = 1;
  static inline std::thread::id mover_;
  static inline std::atomic<transport::loop::Controller*> controller_{nullptr};
};

// A script whose controller keeps the virtual clock.
class VirtualClockScript : public transport::loop::Script {
 public:
  uint32_t Now() override { return VirtualClock::Now(); }
  bool KeepsOwnClock() override { return true; }
  void Opened(transport::loop::Controller& controller) override {
    VirtualClock::Serve(&controller);
  }
  void Closed() override { VirtualClock::Serve(nullptr); }
};

}  // namespace kel::testing
