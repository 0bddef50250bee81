// SPDX-License-Identifier: MIT
#include "controller_session.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "kel900.h"
#include "tool_limits.h"
#include "open_failure.h"
#include "port_names.h"

namespace toolcore {
namespace {

// Compared whole in MaybeNoAnswer, so the blanks at both ends are part of the match.
constexpr char kCommunicationMessage[] = " Error of Communication ";
constexpr char kNotTried[] = "not tried: the controller does not answer";
constexpr char kHandleClosed[] = "the controller's port is closed";
constexpr char kHandleNotOpened[] = "the port does not open";

std::string StatusMessage() {
  // KelGetErrorMessageVb gets no length, so the buffer must hold the longest message with its NUL;
  // the longest one in the status tests takes 86 bytes.
  char message[256];
  KelGetErrorMessageVb(message);
  return message;
}

// Reads the link's status as it stands, so it must run right after the call it reports, before
// another command replaces that status. The code is kept on success too; the message is then left
// empty.
MotorStop Outcome(const Link& link, int motor, bool ok) {
  return {motor, ok, link.Code(), ok ? std::string() : link.Message()};
}

// kelctl's and the panel's controller: the library's default one.
Link& DefaultLink() {
  // Built at the first call and shared by every overload that takes no link, so they all act on
  // the same port and status.
  static Link link = Link::Default();
  return link;
}

}  // namespace

// The moved-from link is left with a null handle, so its destructor closes nothing and the handle
// keeps one owner.
Link::Link(Link&& other) noexcept
    : ownHandle_(other.ownHandle_),
      handle_(std::exchange(other.handle_, nullptr)),
      closedCall_(other.closedCall_),
      openResult_(other.openResult_) {}

Link& Link::operator=(Link&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is overwritten, or it would leak. On a link
    // without its own handle this closes the library's default port.
    Close();
    ownHandle_ = other.ownHandle_;
    handle_ = std::exchange(other.handle_, nullptr);
    closedCall_ = other.closedCall_;
    openResult_ = other.openResult_;
  }
  return *this;
}

Link::~Link() {
  // Only an own handle is closed here; the library's default port stays open when its link goes
  // away.
  if (handle_ != nullptr) kel_close(handle_);
}

bool Link::Open(int com, int baud) {
  closedCall_ = false;
  if (!ownHandle_) return PortConfigure(com, baud) == 1;
  // kel_open writes into handle_, so an earlier handle has to be closed first.
  Close();
  const std::string name = "COM" + std::to_string(com);
  // The result is kept because a failed open leaves no handle to ask; Code and Message fall back
  // on it.
  openResult_ = kel_open(name.c_str(), baud, &handle_);
  return openResult_ == KEL_OK;
}

void Link::Close() {
  if (!ownHandle_) {
    PortClose();
  } else if (handle_ != nullptr) {
    // handle_ becomes null in the same step, so a second Close or the destructor does not close
    // the handle twice.
    kel_close(std::exchange(handle_, nullptr));
  }
}

bool Link::Command(const char* text, int32_t* value) {
  // The assignment is intended: it remembers that this call was refused, so that Code and Message
  // report a closed port and not the result of an earlier open. The next call on an open port
  // resets it.
  if ((closedCall_ = Closed())) return false;
  if (!ownHandle_) {
    const bool ok = KelCommand(text) == 1;
    // The default controller hands its value over through a separate getter, read only after
    // success; on failure the caller's variable is left alone.
    if (ok && value != nullptr) *value = KelGetValue();
    return ok;
  }
  return kel_command(handle_, text, value) == KEL_OK;
}

bool Link::Abort(int motor) {
  if ((closedCall_ = Closed())) return false;
  return ownHandle_ ? kel_motor_stop(handle_, motor) == KEL_OK : MotorAbort(motor) == 1;
}

bool Link::Continue(int motor) {
  if ((closedCall_ = Closed())) return false;
  return ownHandle_ ? kel_motor_enable(handle_, motor, 1) == KEL_OK : MotorContinue(motor) == 1;
}

bool Link::Trigger(int enable0, int enable1, int enable2, int enable3) {
  if ((closedCall_ = Closed())) return false;
  return ownHandle_ ? kel_motor_trigger(handle_, enable0, enable1, enable2, enable3) == KEL_OK
                    : MotorTrigger(enable0, enable1, enable2, enable3) == 1;
}

// Without an open handle the mask is 0, so StopMotor takes the motor as disabled and its Continue
// call then reports the closed port.
int32_t Link::TriggerMask() const {
  if (!ownHandle_) return MotorGetTrigMask();
  int32_t mask = 0;
  if (handle_ != nullptr) kel_motor_trigger_mask(handle_, &mask);
  return mask;
}

int32_t Link::Code() const {
  // With an own handle there are three sources: a refused call or a handle closed after a good
  // open gives kPortNotOpen, a failed open gives the code inside its result, and an open handle is
  // asked directly. Message follows the same order, so the two always describe the same event.
  if (!ownHandle_) return KelGetError();
  if (closedCall_ || handle_ == nullptr)
    return closedCall_ || openResult_ == KEL_OK ? kPortNotOpen : KEL_STATUS_CODE(openResult_);
  return kel_error(handle_);
}

std::string Link::Message() const {
  if (!ownHandle_) return StatusMessage();
  if (closedCall_ || handle_ == nullptr)
    return closedCall_ || openResult_ == KEL_OK ? kHandleClosed : kHandleNotOpened;
  return kel_message(handle_);
}

// These codes leave it open whether the controller is silent. kMotorLinkFailed counts only with
// the exact communication text; Session::Observe settles such cases by sending an empty line.
bool MaybeNoAnswer(int32_t code, const std::string& message) {
  return code == kCommunicationFailed ||
         (code == kMotorLinkFailed && message == kCommunicationMessage);
}

bool NoAnswer(int32_t code, const std::string& message) {
  return code == kTimedOut || code == kNeverOpened || code == kPortNotOpen || code == kOpenFailed ||
         MaybeNoAnswer(code, message);
}

double BackOff::Next() {
  // Returns the current delay and doubles the one after it, up to kLongestSeconds: a first delay
  // of d gives d, 2d, 4d and so on until Reset.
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

OpenOutcome OpenController(int com, int baud) { return OpenController(DefaultLink(), com, baud); }

OpenOutcome OpenController(Link& link, int com, int baud) {
  OpenOutcome outcome;
  outcome.device = DeviceOf(com);
  if (!link.Open(com, baud)) {
    outcome.code = link.Code();
    outcome.message = link.Message();
    const OpenFailure why = DiagnoseOpenFailure(outcome.device);
    outcome.reason = why.reason;
    outcome.hint = why.hint;
    return outcome;
  }
  // Set before the probe, so a port that opens on a silent controller is told apart from one that
  // does not open.
  outcome.opened = true;
  // An empty line is answered by a bare prompt.
  outcome.answered = link.Command("");
  outcome.code = link.Code();
  outcome.message = link.Message();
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

MotorStop StopMotor(int motor) { return StopMotor(DefaultLink(), motor); }

MotorStop StopMotor(Link& link, int motor) {
  // A motor whose bit is clear in the trigger mask is enabled before the abort. For motor 2 the
  // bit is 4: mask 11 (binary 1011) lacks it, so Continue goes first. If that fails, no abort is
  // sent and its error is reported.
  if ((link.TriggerMask() & (1 << motor)) == 0 && !link.Continue(motor))
    return Outcome(link, motor, false);
  // The abort runs while the arguments are evaluated, so Outcome reads the status it left.
  return Outcome(link, motor, link.Abort(motor));
}

std::vector<MotorStop> StopAllMotors(bool giveUpWhenSilent) {
  return StopAllMotors(DefaultLink(), giveUpWhenSilent);
}

// Pauses all motors with one trigger, then enables and aborts them one at a time, so that no other
// motor runs meanwhile, and at the end enables those that stopped. The result has one entry per
// motor, in motor order, even when the first pause fails.
std::vector<MotorStop> StopAllMotors(Link& link, bool giveUpWhenSilent) {
  std::vector<MotorStop> stops;
  if (!link.Trigger(0, 0, 0, 0)) {  // the pause that holds them all did not go out
    const MotorStop failed = Outcome(link, 0, false);
    for (int m = 0; m < kMotors; ++m) stops.push_back({m, false, failed.code, failed.message});
    return stops;
  }
  int enables[kMotors] = {0, 0, 0, 0};
  bool silent = false;
  for (int m = 0; m < kMotors; ++m) {
    if (silent) {
      // The code is copied from the entry before, so the error that ended the attempts carries
      // through to the last motor.
      stops.push_back({m, false, stops.back().code, kNotTried});
      continue;
    }
    int only[kMotors] = {0, 0, 0, 0};
    only[m] = 1;
    const bool ok = link.Trigger(only[0], only[1], only[2], only[3]) && link.Abort(m);
    stops.push_back(Outcome(link, m, ok));
    if (ok) enables[m] = 1;
    // Only a missing answer ends the attempts; after an error the controller did report, the next
    // motor is still tried.
    silent = giveUpWhenSilent && !ok && NoAnswer(stops.back().code, stops.back().message);
  }
  // A motor whose abort failed stays disabled: if only motor 1 failed, the enables are 1, 0, 1, 1.
  if (!silent) link.Trigger(enables[0], enables[1], enables[2], enables[3]);
  return stops;
}

bool AllStopped(const std::vector<MotorStop>& stops) {
  return std::all_of(stops.begin(), stops.end(), [](const MotorStop& s) { return s.ok; });
}

std::string DescribeStops(const std::vector<MotorStop>& stops) {
  // Motors with the same outcome are named together: "motors 0, 1 stopped; NOT stopped: ...".
  std::vector<std::pair<std::string, std::string>> groups;  // outcome, motors
  for (const MotorStop& s : stops) {
    // The outcome text is the grouping key, so failures share a group only when both code and
    // message agree. Motors 0 and 1 stopped and motor 2 failing with code 5 and text x give
    // "motors 0, 1 stopped; NOT stopped: motor 2: error 5 x".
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
// Chip text can move motors without naming them here, so all are marked as moving: with four
// motors the mask is 15.
void MotionRecord::NoteChipText() { motors_.store((1u << kMotors) - 1); }

void MotionRecord::NoteRawLine(const std::string& line) {
  // A command is a letter pair and a port letter: PWB, pcc, ... (blanks and CRs may come first).
  const size_t start = line.find_first_not_of(" \t\r\n");
  // Three letters are needed from the first non-blank on: two blanks and PWB have start 2 and size
  // 5, which just passes.
  if (start == std::string::npos || line.size() < start + 3) return;
  const auto lower = [&](size_t i) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
  };
  if (lower(start) == 'p' && (lower(start + 1) == 'w' || lower(start + 1) == 'c') &&
      (lower(start + 2) == 'b' || lower(start + 2) == 'c'))
    NoteChipText();
}

std::vector<MotorStop> MotionRecord::StopMoving(bool giveUpWhenSilent) {
  return StopMoving(DefaultLink(), giveUpWhenSilent);
}

// Works from one reading of the mask. A single moving motor is stopped alone, leaving the others
// undisturbed; with two or more, all motors are stopped, recorded or not.
std::vector<MotorStop> MotionRecord::StopMoving(Link& link, bool giveUpWhenSilent) {
  const unsigned moving = motors_.load();
  std::vector<MotorStop> stops;
  if (moving == 0) return stops;
  int count = 0, only = 0;
  for (int m = 0; m < kMotors; ++m) {
    if ((moving >> m) & 1) ++count, only = m;
  }
  if (count == 1) {
    stops.push_back(StopMotor(link, only));
  } else {
    stops = StopAllMotors(link, giveUpWhenSilent);
  }
  for (const MotorStop& s : stops) {
    // A motor that failed to stop keeps its bit, so a later call tries it again.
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
    return motion_.StopMoving(link_, true);
  }
  liveness_ = outcome.opened ? Liveness::NotAnswering : Liveness::Closed;
  // nextOpenAt_ is a time on the caller's clock, in the same seconds as now.
  nextOpenAt_ = now + backOff_.Next();
  return {};
}

Liveness Session::Observe(int32_t code, const std::string& message, double now) {
  if (liveness_ == Liveness::Closed) return liveness_;  // only an open changes that
  bool answered = !NoAnswer(code, message);
  // An ambiguous code is settled by an empty line, which a live controller answers with a prompt.
  // This sends a command, so the link's status afterwards is that of the probe.
  if (!answered && MaybeNoAnswer(code, message)) answered = link_.Command("");
  if (answered) {
    liveness_ = Liveness::Live;
    answeredSinceOpen_ = true;
    backOff_.Reset();
  } else if (code == kNeverOpened || code == kPortNotOpen) {
    liveness_ = Liveness::Closed;
    nextOpenAt_ = now + backOff_.Next();
  } else {
    // Only the change from Live sets the time; further failures while already silent neither
    // postpone the next open nor lengthen the back-off.
    if (liveness_ == Liveness::Live) nextOpenAt_ = now + backOff_.Next();
    liveness_ = Liveness::NotAnswering;
  }
  return liveness_;
}

std::vector<MotorStop> Session::Lose(double now) {
  std::vector<MotorStop> stops;
  // The stop needs the port, so it comes before Close. If nothing has answered since the open, no
  // stop is sent and the record is kept for Opened to act on once the controller answers again.
  if (liveness_ != Liveness::Closed && answeredSinceOpen_) stops = motion_.StopMoving(link_, true);
  link_.Close();
  liveness_ = Liveness::Closed;
  answeredSinceOpen_ = false;
  // A retry time still ahead is kept; one already past becomes now, so the next open is due at
  // once.
  nextOpenAt_ = std::max(nextOpenAt_, now);
  return stops;
}

std::vector<MotorStop> Session::Release() {
  std::vector<MotorStop> stops;
  // Unlike Lose, this tries the stop even when the controller has not answered since the open.
  if (liveness_ != Liveness::Closed) stops = motion_.StopMoving(link_, true);
  link_.Close();
  liveness_ = Liveness::Closed;
  answeredSinceOpen_ = false;
  // With wanted_ false, NextOpenAt gives infinity and no retry falls due until Opened is called
  // again.
  wanted_ = false;
  return stops;
}

double Session::NextOpenAt() const {
  return wanted_ && liveness_ != Liveness::Live ? nextOpenAt_ : INFINITY;
}

}  // namespace toolcore
