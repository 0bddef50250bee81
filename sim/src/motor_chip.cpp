// SPDX-License-Identifier: MIT
#include "motor_chip.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace kelsim {
namespace {

constexpr int kDefaultPrescale = 1;
constexpr int kDefaultRate = 174;  // about 100 steps/s with prescale 1
constexpr int kCarriageReturn = 13;
constexpr int kStopJog = 'Q';
// Caps one advance so that a huge time scale cannot overflow the position.
constexpr double kMostStepsPerAdvance = 1e12;

// "<letter> <n>": optional blanks, a signed decimal that fits an int, optional trailing blanks.
std::optional<int> NumberAfterLetter(const std::string& text) {
  const char* start = text.c_str() + 1;
  while (*start == ' ') ++start;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  while (*end == ' ') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(value);
}

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

MotorChip::MotorChip(Clock::time_point now) : lastAdvance_(now) {
  for (Record& r : motors_) {
    r.state = MotorState{};
    r.state.prescale = kDefaultPrescale;
    r.state.rate = kDefaultRate;
    r.state.directionPositive = true;
  }
}

double MotorChip::StepsPerSecond(int prescale, int rate) {
  const double divisor = 255.0 * prescale - rate + 2.3375;
  return 50000.0 / (6.0 * std::max(1.0, divisor));
}

void MotorChip::Advance(Clock::time_point now) {
  if (now <= lastAdvance_) return;
  const double dt = std::chrono::duration<double>(now - lastAdvance_).count();
  lastAdvance_ = now;
  for (int m = 0; m < kMotors; ++m) {
    Record& r = motors_[m];
    const bool triggerEnabled = (triggerMask_ & (1 << m)) == 0;
    if (!(r.state.moving || r.state.jogging) || !triggerEnabled) continue;
    const double rate = StepsPerSecond(r.state.prescale, r.state.rate) * timeScale_;
    const double steps = std::min(r.fraction + dt * rate, kMostStepsPerAdvance);
    long long whole = static_cast<long long>(std::floor(steps));
    r.fraction = steps - static_cast<double>(whole);
    if (r.state.moving && whole >= r.remaining) {
      whole = r.remaining;
      r.state.moving = false;
      r.fraction = 0;
    }
    if (r.state.moving) r.remaining -= whole;
    r.state.chipPosition += r.sign * whole;
  }
}

bool MotorChip::ReadyIgnoringStrobe(Clock::time_point now) const {
  if (neverReady_ || resetLow_ || now < readyAt_) return false;
  // A jogging motor stays ready, so that the 'Q' which stops it can be handed over.
  return !motors_[select_].state.moving;
}

bool MotorChip::Ready(Clock::time_point now) {
  Advance(now);
  if (strobeLow_ && !neverAcknowledges_) return false;
  return ReadyIgnoringStrobe(now);
}

bool MotorChip::AtHome(Clock::time_point now) {
  Advance(now);
  return motors_[select_].state.chipPosition == 0;
}

void MotorChip::ApplyLines(int portB, int portC, Clock::time_point now) {
  Advance(now);
  select_ = portC & 3;
  resetLow_ = (portC & 4) == 0;
  abortLow_ = (portC & 16) == 0;
  const bool strobeLow = (portC & 8) == 0;
  const bool latchHigh = (portC & 128) != 0;

  if (latchHigh) triggerMask_ = portB & 15;

  if (strobeLow && !strobeLow_) {
    // The falling edge hands the byte over, if the chip can take one now.
    if (!neverAcknowledges_ && ReadyIgnoringStrobe(now)) {
      TakeByte(select_, portB & 0x7F);
      acknowledging_ = true;
    }
  } else if (!strobeLow && strobeLow_ && acknowledging_) {
    acknowledging_ = false;
    readyAt_ = now + slowAcknowledge_;
  }
  strobeLow_ = strobeLow;

  // Reset and abort act while held, also on a command that was just completed.
  Record& selected = motors_[select_];
  if (resetLow_) {
    Halt(selected);
    selected.pending.clear();
  }
  if (abortLow_) Halt(selected);
}

void MotorChip::TakeByte(int m, int byte) {
  Record& r = motors_[m];
  r.state.bytes.push_back(byte);
  if (byte == kStopJog && r.pending.empty()) {
    Execute(m, "Q");  // stops a jog at once, no CR follows
  } else if (byte == kCarriageReturn) {
    Execute(m, r.pending);
    r.pending.clear();
  } else {
    r.pending.push_back(static_cast<char>(byte));
  }
}

void MotorChip::Halt(Record& r) {
  r.state.moving = false;
  r.state.jogging = false;
  r.remaining = 0;
  r.fraction = 0;
}

void MotorChip::StartMove(Record& r, long long delta) {
  Halt(r);
  if (delta == 0) return;
  r.sign = delta > 0 ? 1 : -1;
  r.remaining = delta > 0 ? delta : -delta;
  r.state.moving = true;
}

void MotorChip::Execute(int m, const std::string& text) {
  Record& r = motors_[m];
  MotorState& s = r.state;
  s.commands.push_back(text);
  const std::string command = TrimTrailingBlanks(text);
  if (command.empty()) return;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(command[0])));
  const int direction = s.directionPositive ? 1 : -1;

  if (command.size() == 1) {
    switch (letter) {
      case '+':
      case '-':
        s.directionPositive = letter == '+';
        if (s.jogging) r.sign = s.directionPositive ? 1 : -1;
        return;
      case 'G':
        StartMove(r, static_cast<long long>(s.stepCount) * direction);
        return;
      case 'O':
        StartMove(r, direction);
        return;
      case 'J':
        Halt(r);
        r.sign = direction;
        s.jogging = true;
        return;
      case 'Q':
        if (s.jogging) Halt(r);
        return;
      case 'B':
        s.powered = true;
        return;
      case 'C':
        s.powered = false;
        return;
      default:
        break;
    }
  }
  const auto value = NumberAfterLetter(command);
  if (!value) return;  // unknown text: recorded, otherwise ignored
  switch (letter) {
    case 'N':
      s.stepCount = *value;
      break;
    case 'F':
      s.prescale = *value;
      break;
    case 'R':
      s.rate = *value;
      break;
    case 'S':
      s.secondRate = *value;
      break;
    default:
      break;
  }
}

MotorState MotorChip::Motor(int m, Clock::time_point now) {
  Advance(now);
  if (m < 0 || m >= kMotors) return MotorState{};
  return motors_[m].state;
}

void MotorChip::SetPosition(int m, long long pos, Clock::time_point now) {
  Advance(now);
  if (m < 0 || m >= kMotors) return;
  motors_[m].state.chipPosition = pos;
  motors_[m].fraction = 0;
}

void MotorChip::SetTimeScale(double scale, Clock::time_point now) {
  if (!(scale > 0) || !std::isfinite(scale)) return;
  Advance(now);
  timeScale_ = scale;
}

}  // namespace kelsim
