// SPDX-License-Identifier: MIT
// The controller session every tool keeps: opening a port (with the cause and a hint when it does
// not open), whether the controller answers, when to try again, and stopping the motors, so that no
// motor outlives the tool that set it going. Library calls: use it on the thread that makes them.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kel900/controller.h"

namespace toolcore {

// Status codes the tools tell apart.
inline constexpr int32_t kNeverOpened = 25, kTimedOut = 26, kPortNotOpen = 35, kOpenFailed = 36,
                         kMotorLinkFailed = 40, kMotorAbortFailed = 43, kCommunicationFailed = 50;

// True when a call's status says that no controller answered it: a time-out (26), no open port
// (25, 35, 36), or a communication error (50 from port A, 40 " Error of Communication " from the
// motor link), which the library also gives for a refused command: Session::Observe asks again.
bool NoAnswer(int32_t code, const std::string& message);
// The ambiguous ones: a time-out and a refusal look the same.
bool MaybeNoAnswer(int32_t code, const std::string& message);

// The wait before the next attempt to reach a controller that went away: 0.5 s, doubling with each
// failed attempt up to 10 s; back to 0.5 s once it answers.
class BackOff {
 public:
  static constexpr double kFirstSeconds = 0.5, kLongestSeconds = 10;
  double Next();  // the delay before this attempt; the next one waits twice as long
  void Reset() { next_ = kFirstSeconds; }

 private:
  double next_ = kFirstSeconds;
};

// The controller the core talks to: the library's default controller (the 44 exports, as kelctl
// and the panel use it), or a context API handle of its own (one per controller, as the gateway
// keeps them). A handle is opened by OpenController and closed by Session::Lose and Release; while
// it is closed every call fails with "port not open" (35) and nothing goes to any controller.
class Link {
 public:
  static Link Default() { return Link(false); }
  static Link OwnHandle() { return Link(true); }
  Link(Link&& other) noexcept;
  Link& operator=(Link&& other) noexcept;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  bool IsHandle() const { return ownHandle_; }
  // The open handle (nullptr while closed, and always for the default controller).
  kel_controller* Handle() const { return handle_; }
  bool Open(int com, int baud);
  void Close();
  // Each returns whether the call succeeded; Code and Message then tell how the last one went.
  bool Command(const char* text, int32_t* value = nullptr);
  bool Abort(int motor);
  bool Continue(int motor);
  bool Trigger(int enable0, int enable1, int enable2, int enable3);
  int32_t TriggerMask() const;
  int32_t Code() const;
  std::string Message() const;

 private:
  explicit Link(bool ownHandle) : ownHandle_(ownHandle) {}
  bool Closed() const { return ownHandle_ && handle_ == nullptr; }
  bool ownHandle_;
  kel_controller* handle_ = nullptr;
  bool closedCall_ = false;      // the last call found the handle closed
  int32_t openResult_ = KEL_OK;  // kel_open's, while no handle is open
};

struct OpenOutcome {
  bool opened = false;    // PortConfigure opened the port
  bool answered = false;  // and the controller answered an empty line
  int32_t code = -1;      // the library's status after the failing call
  std::string message;
  std::string device;        // what COM n names
  std::string reason, hint;  // why the port did not open (only when !opened)
  // For people: "COM7 (/dev/ttyUSB0): permission denied; hint: ..." or "... the controller does
  // not answer (error 26: COM port timed out)".
  std::string Describe(int com) const;
};
// PortConfigure(com, baud) (a port that is open is closed first), or kel_open of COM n for a
// handle, then an empty line: an open port says nothing of the controller, its answer does.
OpenOutcome OpenController(Link& link, int com, int baud);
OpenOutcome OpenController(int com, int baud);  // the default controller

enum class Liveness { Closed, NotAnswering, Live };
const char* LivenessName(Liveness liveness);  // "disconnected", "not answering", "live"

// One motor's stop as the library reported it.
struct MotorStop {
  int motor = 0;
  bool ok = false;
  int32_t code = -1;
  std::string message;
};

// Stops `motor` from any state: when the library's record has its trigger disabled (as in every
// new process, and after a pause) it is enabled first (MotorContinue, which sends the other three
// as the record has them: disabled ones hold their motors), then the motor is aborted.
MotorStop StopMotor(Link& link, int motor);
MotorStop StopMotor(int motor);  // the default controller
// Stops all four from any state: all paused at once (a paused motor holds), then each one's trigger
// enabled alone for its abort; at the end the triggers of the motors that stopped are enabled again
// and one that did not stop stays paused. `giveUpWhenSilent`: no more calls after one that got no
// answer (on a lost controller the rest would only wait out their time-outs).
std::vector<MotorStop> StopAllMotors(Link& link, bool giveUpWhenSilent = false);
std::vector<MotorStop> StopAllMotors(bool giveUpWhenSilent = false);  // the default controller
bool AllStopped(const std::vector<MotorStop>& stops);
// "motors 0, 1, 2, 3 stopped" or "motor 2: error 43 MotorAbort fail!; ...", for people.
std::string DescribeStops(const std::vector<MotorStop>& stops);

// The motors a tool may have set going: those it started (go, jog) until it saw them stop, and all
// four after a raw line that writes or configures port B or C or a text sent to the chip, since
// the tool cannot tell what that started. Safe to read from another thread (a signal's).
class MotionRecord {
 public:
  void Started(int motor);
  void Stopped(int motor);
  void Clear();
  void NoteRawLine(const std::string& line);
  void NoteChipText();
  unsigned Motors() const { return motors_.load(); }  // bit m: motor m
  bool Any() const { return motors_.load() != 0; }
  // Stops what may be moving (one motor alone with StopMotor, several with StopAllMotors) and
  // forgets those that stopped. Nothing when nothing moves.
  std::vector<MotorStop> StopMoving(Link& link, bool giveUpWhenSilent);
  std::vector<MotorStop> StopMoving(bool giveUpWhenSilent);  // the default controller

 private:
  std::atomic<unsigned> motors_{0};
};

// Whether the controller of a port the tool keeps open answers, and when to reopen it when it does
// not: a controller is live after an answered call, and not answering after any call that got no
// answer; a reopen is live only once the controller answers it.
class Session {
 public:
  // The default controller, or (with Link::OwnHandle()) a handle the session opens and closes.
  Session() : link_(Link::Default()) {}
  explicit Session(Link link) : link_(std::move(link)) {}

  // After OpenController: the port is wanted from now on (reopened until Release). Once the
  // controller answers, the motors that were moving when it went away are stopped: after a pulled
  // cable they may still run. Returns those stops.
  std::vector<MotorStop> Opened(const OpenOutcome& outcome, double now);
  // After every call that talks to the controller, with the status it left (read it first: a
  // refusal that looks like a time-out is checked with an empty line, which changes the status).
  Liveness Observe(int32_t code, const std::string& message, double now);
  // The controller went away: the motors that may move are stopped (a try: it gives up at the first
  // unanswered call; none when nothing has answered since the port opened), the port is closed,
  // and a reopen is scheduled. Returns the stops tried.
  std::vector<MotorStop> Lose(double now);
  // The tool lets go (a disconnect, the end): the motors that may move are stopped, the port is
  // closed and not reopened. Returns the stops tried.
  std::vector<MotorStop> Release();

  Liveness State() const { return liveness_; }
  bool Wanted() const { return wanted_; }
  // When to try the next reopen; infinity while live or not wanted.
  double NextOpenAt() const;
  MotionRecord& Motion() { return motion_; }
  Link& Controller() { return link_; }
  const Link& Controller() const { return link_; }

 private:
  Link link_;
  Liveness liveness_ = Liveness::Closed;
  bool answeredSinceOpen_ = false;  // a reopen nobody answered has no motors to stop
  bool wanted_ = false;
  double nextOpenAt_ = 0;
  BackOff backOff_;
  MotionRecord motion_;
};

}  // namespace toolcore
