// SPDX-License-Identifier: MIT
// Controller: every library call the panel makes, and the panel's view of the controller built from
// their results. Only the worker thread uses it (the library takes one call at a time and keeps one
// process-wide status), so nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_session.h"
#include "tool_limits.h"

namespace panel {

using nlohmann::json;

// Seconds since the panel started, on the steady clock: the time base of every reading.
double PanelSeconds();

struct Connection {
  std::string label;  // what the user chose: "simulator", "COM3", "/dev/ttyUSB0"
  int32_t com = 0;    // the COM number the library was opened with
  int32_t baud = 9600;
  bool simulated = false;
};

// What the badge says: the port is closed; it is open and the controller did not answer the last
// call (a time-out or a communication error); or the last call was answered.
using Link = toolcore::Liveness;

// One library call with the status it left.
struct CallOutcome {
  std::string call;  // "IOPortWrite(5)"
  int32_t result = 0;
  bool ok = false;
  int32_t code = -1;
  std::string message;
  int32_t value = 0;   // KelGetValue() after the call
  bool reads = false;  // the call reads something: only then is `value` shown
  double at = 0;       // PanelSeconds() when it returned
  double millis = 0;   // how long it took
};
json ToJson(const CallOutcome& outcome);

struct AnalogSample {
  double at;
  int channel;
  int32_t value;
};

class Controller {
 public:
  static constexpr int kMotors = toolcore::kMotors;
  static constexpr int32_t kUnknownPosition = toolcore::kUnknownPosition;

  // `allowed`: the ports /api/connect may open beside the machine's serial ports (--allow, and the
  // --port the panel started with).
  explicit Controller(Connection connection, std::vector<std::string> allowed = {});

  // The port: open `port` ("simulator" for the built-in one, a COM number, or a device path, which
  // gets a KEL900_COM<n> as kelctl gives it) at `baud`, closing the current one first; close it.
  // A connection the user chose is kept: when the device goes away, the worker reopens it.
  // `listed`: shown among the transactions (the panel's own open at start is not).
  // `listed` false: the open at start, which may name any port.
  json Connect(const std::string& port, int32_t baud, bool listed = true);
  json Disconnect();
  // The end: every motor the panel may have set going is stopped, then the port is closed.
  json Shutdown();
  json Ports() const;  // what `kelctl ports` lists, plus the simulator when there is one
  Link LinkState() const { return session_.State(); }
  // When the chosen port, having stopped answering, is next to be reopened (with back-off);
  // infinity when it answers or the user closed it.
  double NextReconnectAt() const;
  void Reconnect(double now);

  // Interactive calls: each is listed in the recent transactions and returns its outcome as JSON,
  // with the panel's view of what it changed.
  json Command(const std::string& line);
  json ChangeBaudRate(int32_t baud);
  json Status();
  json AnalogRead(int resolution, int channel);
  json ResetAdc();
  json PortADirection(int mask);
  json PortAWrite(int value);
  json PortARead();
  json KelnetInitialize();
  json KelnetAddress(int address, int ic, bool broadcast);
  json MotorsInitialize();
  json MotorsTrigger(const std::array<bool, kMotors>& enables);
  json MotorSpeed(int motor, double speed, int divisor, double factor);
  json MotorSteps(int motor, int32_t steps);
  json MotorDirection(int motor, bool positive);
  json MotorGo(int motor);
  json MotorJog(int motor);
  json MotorStop(int motor);
  json MotorAbort(int motor);
  json MotorReset(int motor);
  json MotorPower(int motor, bool on);
  json MotorReadFlags(int motor);  // ready and home flags (reading home at home has effects)
  // Enables every disabled trigger (the library refuses an abort while it records the trigger as
  // disabled, as it does in a fresh process) and aborts every motor.
  json StopAll();

  // Polls: not listed as transactions; a failed one is kept as the last poll error.
  std::optional<AnalogSample> SampleAnalog(int resolution, int channel);
  void PollPortA();
  bool MotorMoving(int motor) const;  // a G move the panel has not yet seen end
  void PollMotor(int motor);

  json Snapshot();  // the whole view, for the page (calls only the getters that send nothing)
  const std::optional<CallOutcome>& LastPollError() const { return lastPollError_; }

 private:
  enum class Success { ResultIsOne, ResultNotMinusOne };
  template <typename Call>
  CallOutcome Run(std::string name, Success success, Call call, bool reads = false);
  json Interactive(const CallOutcome& outcome);  // records it and makes the reply
  void List(const CallOutcome& outcome);         // among the recent transactions
  void Poll(const CallOutcome& outcome);

  struct MotorView {
    std::optional<int> ready, home;
    std::optional<int32_t> steps;
    std::optional<double> speed;
    std::optional<json> speedSet;  // the speed, divisor and factor last set through the panel
    bool positive = true;
    bool moving = false;   // a G move under way (the ready flag ends it)
    bool jogging = false;  // J until stop, abort or reset
    double moveStartedAt = 0;
    std::optional<int32_t> moveFrom;  // the recorded position before Go (after it: the target)
    double moveSeconds =
        0;  // expected from the steps and the speed set through the panel; 0 unknown
  };

  void NoteLink(const CallOutcome& outcome);
  bool MayConnect(const std::string& port) const;
  void ForgetControllerState();  // what the panel knew of a controller it lost
  CallOutcome Opening(const toolcore::OpenOutcome& opened, int com, int baud);
  json StopReply(const std::string& call, const std::vector<toolcore::MotorStop>& stops);

  Connection connection_;
  std::vector<std::string> allowed_;
  toolcore::Session session_;
  std::optional<CallOutcome> lastCall_, lastPollError_;
  std::optional<CallOutcome> lost_;       // the controller was lost during the call being recorded
  std::deque<CallOutcome> transactions_;  // newest first
  int portADirection_ = 0;                // as configured through the panel (the library's mask)
  int portAOutputs_ = 0;                  // last value written
  std::optional<int> portAInputs_;
  double portAReadAt_ = 0;
  bool kelnetInitialized_ = false;
  std::optional<json> kelnetSelection_;
  bool motorsInitialized_ = false;
  std::array<MotorView, kMotors> motors_{};
};

}  // namespace panel
