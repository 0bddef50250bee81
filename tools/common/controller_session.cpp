// SPDX-License-Identifier: MIT
#include "controller_session.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "kel900.h"
#include "tool_limits.h"
#include "open_failure.h"
#include "port_names.h"

namespace toolcore {
namespace {

constexpr char kCommunicationMessage[] = " Error of Communication ";
constexpr char kNotTried[] = "not tried: the controller does not answer";

std::string StatusMessage() {
  char message[256];
  KelGetErrorMessageVb(message);
  return message;
}

MotorStop Outcome(int motor, bool ok) {
  return {motor, ok, KelGetError(), ok ? std::string() : StatusMessage()};
}

}  // namespace

bool MaybeNoAnswer(int32_t code, const std::string& message) {
  return code == kCommunicationFailed ||
         (code == kMotorLinkFailed && message == kCommunicationMessage);
}

bool NoAnswer(int32_t code, const std::string& message) {
  return code == kTimedOut || code == kNeverOpened || code == kPortNotOpen || code == kOpenFailed ||
         MaybeNoAnswer(code, message);
}

double BackOff::Next() {
  const double delay = next_;
  next_ = std::min(next_ * 2, kLongestSeconds);
  return delay;
}

std::string OpenOutcome::Describe(int com) const {
  std::string text = "COM" + std::to_string(com) + " (" + device + "): ";
  if (!opened) {
    text += reason.empty() ? "it does not open" : reason;
    if (!hint.empty()) text += "; hint: " + hint;
  } else if (!answered) {
    text += "the port opened but the controller does not answer (error " + std::to_string(code) +
            ": " + message + "); hint: is it powered, cabled, and set to this rate?";
  } else {
    text += "the controller answers";
  }
  return text;
}

OpenOutcome OpenController(int com, int baud) {
  OpenOutcome outcome;
  outcome.device = DeviceOf(com);
  if (PortConfigure(com, baud) != 1) {
    outcome.code = KelGetError();
    outcome.message = StatusMessage();
    const OpenFailure why = DiagnoseOpenFailure(outcome.device);
    outcome.reason = why.reason;
    outcome.hint = why.hint;
    return outcome;
  }
  outcome.opened = true;
  // An empty line is answered by a bare prompt.
  outcome.answered = KelCommand("") == 1;
  outcome.code = KelGetError();
  outcome.message = StatusMessage();
  return outcome;
}

const char* LivenessName(Liveness liveness) {
  switch (liveness) {
    case Liveness::Live:
      return "live";
    case Liveness::NotAnswering:
      return "not answering";
    default:
      return "disconnected";
  }
}

MotorStop StopMotor(int motor) {
  if ((MotorGetTrigMask() & (1 << motor)) == 0 && MotorContinue(motor) != 1)
    return Outcome(motor, false);
  return Outcome(motor, MotorAbort(motor) == 1);
}

std::vector<MotorStop> StopAllMotors(bool giveUpWhenSilent) {
  std::vector<MotorStop> stops;
  if (MotorTrigger(0, 0, 0, 0) != 1) {  // the pause that holds them all did not go out
    const MotorStop failed = Outcome(0, false);
    for (int m = 0; m < kMotors; ++m) stops.push_back({m, false, failed.code, failed.message});
    return stops;
  }
  int enables[kMotors] = {0, 0, 0, 0};
  bool silent = false;
  for (int m = 0; m < kMotors; ++m) {
    if (silent) {
      stops.push_back({m, false, stops.back().code, kNotTried});
      continue;
    }
    int only[kMotors] = {0, 0, 0, 0};
    only[m] = 1;
    const bool ok = MotorTrigger(only[0], only[1], only[2], only[3]) == 1 && MotorAbort(m) == 1;
    stops.push_back(Outcome(m, ok));
    if (ok) enables[m] = 1;
    silent = giveUpWhenSilent && !ok && NoAnswer(stops.back().code, stops.back().message);
  }
  if (!silent) MotorTrigger(enables[0], enables[1], enables[2], enables[3]);
  return stops;
}

bool AllStopped(const std::vector<MotorStop>& stops) {
  return std::all_of(stops.begin(), stops.end(), [](const MotorStop& s) { return s.ok; });
}

std::string DescribeStops(const std::vector<MotorStop>& stops) {
  // Motors with the same outcome are named together: "motors 0, 1 stopped; NOT stopped: ...".
  std::vector<std::pair<std::string, std::string>> groups;  // outcome, motors
  for (const MotorStop& s : stops) {
    const std::string outcome =
        s.ok ? "stopped" : "error " + std::to_string(s.code) + " " + s.message;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == outcome; });
    if (group == groups.end()) group = groups.insert(groups.end(), {outcome, ""});
    group->second += (group->second.empty() ? "" : ", ") + std::to_string(s.motor);
  }
  std::string stopped, failed;
  for (const auto& [outcome, motors] : groups) {
    const std::string named =
        (motors.find(',') == std::string::npos ? "motor " : "motors ") + motors;
    if (outcome == "stopped") {
      stopped = named + " stopped";
    } else {
      if (!failed.empty()) failed += "; ";
      failed += named;
      failed += ": ";
      failed += outcome;
    }
  }
  std::string text = stopped;
  if (!failed.empty()) text += (text.empty() ? "" : "; ") + std::string("NOT stopped: ") + failed;
  return text.empty() ? "no motor to stop" : text;
}

void MotionRecord::Started(int motor) { motors_.fetch_or(1u << motor); }
void MotionRecord::Stopped(int motor) { motors_.fetch_and(~(1u << motor)); }
void MotionRecord::Clear() { motors_.store(0); }
void MotionRecord::NoteChipText() { motors_.store((1u << kMotors) - 1); }

void MotionRecord::NoteRawLine(const std::string& line) {
  // A command is a letter pair and a port letter: PWB, pcc, ... (blanks and CRs may come first).
  const size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || line.size() < start + 3) return;
  const auto lower = [&](size_t i) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
  };
  if (lower(start) == 'p' && (lower(start + 1) == 'w' || lower(start + 1) == 'c') &&
      (lower(start + 2) == 'b' || lower(start + 2) == 'c'))
    NoteChipText();
}

std::vector<MotorStop> MotionRecord::StopMoving(bool giveUpWhenSilent) {
  const unsigned moving = motors_.load();
  std::vector<MotorStop> stops;
  if (moving == 0) return stops;
  int count = 0, only = 0;
  for (int m = 0; m < kMotors; ++m) {
    if ((moving >> m) & 1) ++count, only = m;
  }
  if (count == 1) {
    stops.push_back(StopMotor(only));
  } else {
    stops = StopAllMotors(giveUpWhenSilent);
  }
  for (const MotorStop& s : stops) {
    if (s.ok) Stopped(s.motor);
  }
  return stops;
}

std::vector<MotorStop> Session::Opened(const OpenOutcome& outcome, double now) {
  wanted_ = true;
  answeredSinceOpen_ = outcome.answered;
  if (outcome.answered) {
    liveness_ = Liveness::Live;
    backOff_.Reset();
    // A motor that was moving when the controller went away may still run (a pulled cable).
    return motion_.StopMoving(true);
  }
  liveness_ = outcome.opened ? Liveness::NotAnswering : Liveness::Closed;
  nextOpenAt_ = now + backOff_.Next();
  return {};
}

Liveness Session::Observe(int32_t code, const std::string& message, double now) {
  if (liveness_ == Liveness::Closed) return liveness_;  // only an open changes that
  bool answered = !NoAnswer(code, message);
  if (!answered && MaybeNoAnswer(code, message)) answered = KelCommand("") == 1;
  if (answered) {
    liveness_ = Liveness::Live;
    answeredSinceOpen_ = true;
    backOff_.Reset();
  } else if (code == kNeverOpened || code == kPortNotOpen) {
    liveness_ = Liveness::Closed;
    nextOpenAt_ = now + backOff_.Next();
  } else {
    if (liveness_ == Liveness::Live) nextOpenAt_ = now + backOff_.Next();
    liveness_ = Liveness::NotAnswering;
  }
  return liveness_;
}

std::vector<MotorStop> Session::Lose(double now) {
  std::vector<MotorStop> stops;
  if (liveness_ != Liveness::Closed && answeredSinceOpen_) stops = motion_.StopMoving(true);
  PortClose();
  liveness_ = Liveness::Closed;
  answeredSinceOpen_ = false;
  nextOpenAt_ = std::max(nextOpenAt_, now);
  return stops;
}

std::vector<MotorStop> Session::Release() {
  std::vector<MotorStop> stops;
  if (liveness_ != Liveness::Closed) stops = motion_.StopMoving(true);
  PortClose();
  liveness_ = Liveness::Closed;
  answeredSinceOpen_ = false;
  wanted_ = false;
  return stops;
}

double Session::NextOpenAt() const {
  return wanted_ && liveness_ != Liveness::Live ? nextOpenAt_ : INFINITY;
}

}  // namespace toolcore
