// SPDX-License-Identifier: MIT
// The motor control chip behind ports B and C. It sees the levels the controller drives: port B
// bits 0-6 carry a data byte, port C carries the motor select (bits 0-1), the active-low reset,
// strobe and abort lines (bits 2, 3, 4) and the trigger-mask latch (bit 7). It answers with its
// ready flag (port B bit 7) and the selected motor's home input (port C bit 5, active low).
//
// Time is passed in, never read from a clock, so tests can step it. Motion is worked out lazily:
// every call first advances the motors to `now`.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "kelsim/simulator.h"

namespace kelsim {

class MotorChip {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMotors = 4;

  explicit MotorChip(Clock::time_point now);

  // Called after every change of port B or C (latch or direction).
  void ApplyLines(int portB, int portC, Clock::time_point now);

  bool Ready(Clock::time_point now);   // the ready flag, for the selected motor
  bool AtHome(Clock::time_point now);  // the selected motor is at position 0

  MotorState Motor(int m, Clock::time_point now);
  int TriggerMask() const { return triggerMask_; }
  void SetPosition(int m, long long pos, Clock::time_point now);
  void SetTimeScale(double scale, Clock::time_point now);
  void SetNeverReady(bool on) { neverReady_ = on; }
  void SetNeverAcknowledges(bool on) { neverAcknowledges_ = on; }
  void SetSlowAcknowledge(Clock::duration delay) { slowAcknowledge_ = delay; }

  // 50000 / (6 * (255 * F - R + 2.3375)); a divisor below 1 is taken as 1 so that odd F and R
  // values give a fast motor rather than a stalled or backwards one.
  static double StepsPerSecond(int prescale, int rate);

 private:
  struct Record {
    MotorState state;
    std::string pending;      // command text assembled so far
    long long remaining = 0;  // steps left of a G or O move
    double fraction = 0;      // part of a step already travelled
    int sign = 1;             // direction of the move or jog under way
  };

  void Advance(Clock::time_point now);
  bool ReadyIgnoringStrobe(Clock::time_point now) const;
  void TakeByte(int m, int byte);
  void Execute(int m, const std::string& text);
  void StartMove(Record& r, long long delta);
  static void Halt(Record& r);

  std::array<Record, kMotors> motors_{};
  Clock::time_point lastAdvance_;
  int select_ = 0;
  bool resetLow_ = true, strobeLow_ = true, abortLow_ = true;
  bool acknowledging_ = false;   // a byte was taken; ready stays low until the strobe is released
  Clock::time_point readyAt_{};  // ready rises no earlier than this (slow acknowledgement)
  int triggerMask_ = 0;          // bit i set: motor i's trigger disabled
  double timeScale_ = 1.0;
  bool neverReady_ = false, neverAcknowledges_ = false;
  Clock::duration slowAcknowledge_{};
};

}  // namespace kelsim
