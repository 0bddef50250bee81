// SPDX-License-Identifier: MIT
#include "controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kel900.h"
#include "http_exchange.h"
#include "parse.h"
#include "port_names.h"
#include "ports.h"
#include "simulator_start.h"

namespace panel {

namespace {

// List drops the oldest entry beyond this number; every snapshot carries the whole list, so it
// also bounds the size of the state document.
constexpr size_t kKeptTransactions = 25;

// A steady clock, so that a change of the system time cannot make durations or the stored call
// times jump.
const std::chrono::steady_clock::time_point kPanelStart = std::chrono::steady_clock::now();

json Optional(const std::optional<int>& v) { return v ? json(*v) : json(nullptr); }

std::string Format(const char* pattern, auto... args) {
  // A longer text is cut at 159 characters and still terminated. The pattern's conversions must
  // match the arguments' types, as in any printf.
  char text[160];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

}  // namespace

double PanelSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kPanelStart).count();
}

json ToJson(const CallOutcome& o) {
  // The value is given only for a successful read: after any other call KelGetValue may still hold
  // the number of an earlier one.
  return {{"call", o.call},       {"result", o.result},
          {"ok", o.ok},           {"code", o.code},
          {"message", o.message}, {"value", o.reads && o.ok ? json(o.value) : json(nullptr)},
          {"at", o.at},           {"ms", o.millis}};
}

Controller::Controller(Connection connection, std::vector<std::string> allowed)
    : connection_(std::move(connection)), allowed_(std::move(allowed)) {}

void Controller::NoteLink(const CallOutcome& o) {
  // The state is taken before Observe changes it. Only the step from Live to NotAnswering goes on
  // from here, so further failures on a dead link do not stop the motors or report the loss again.
  const Link before = session_.State();
  if (session_.Observe(o.code, o.message, o.at) != Link::NotAnswering || before != Link::Live)
    return;
  // Lost: the motors it may have set going get one try to stop, then the port is closed and
  // reopened with back-off; nothing the panel knew of the controller holds any more.
  const std::vector<toolcore::MotorStop> stops = session_.Lose(o.at);
  ForgetControllerState();
  CallOutcome lost;
  lost.call = "controller lost";
  lost.code = o.code;
  lost.message = o.message + (stops.empty() ? "" : "; " + toolcore::DescribeStops(stops)) +
                 "; reopening the port";
  lost.at = PanelSeconds();
  lost_ = lost;  // listed after the call that found it out
}

// Clears what can no longer be known after a lost, closed or changed port. Steps, speed, direction
// and the port A mask and outputs stay, since they record what was last set and not what was read.
void Controller::ForgetControllerState() {
  for (MotorView& m : motors_) {
    m.moving = m.jogging = false;
    m.ready.reset();
    m.home.reset();
  }
  portAInputs_.reset();
  motorsInitialized_ = false;
  kelnetInitialized_ = false;
  kelnetSelection_.reset();
}

// A port the user may pick: the machine's serial ports (by device or by-id link, or a COM number
// naming one), what --allow and --port gave, and the simulator.
bool Controller::MayConnect(const std::string& port) const {
  // The names given at the start are matched literally first, so they are accepted even when the
  // machine's port list does not show them.
  if (std::find(allowed_.begin(), allowed_.end(), port) != allowed_.end()) return true;
  std::string device = port;
  // An all-digit name is a COM number: "3" is turned into its device name, which is then looked up
  // among the allowed names and the machine's ports. Digits that do not parse or fall outside the
  // range are refused at once.
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    int number = 0;
    if (!toolcore::ParseInt(port, &number) || number < 1 || number > toolcore::kHighestComNumber)
      return false;
    device = toolcore::DeviceOf(number);
    if (std::find(allowed_.begin(), allowed_.end(), device) != allowed_.end()) return true;
  }
  // The ports are listed afresh for each request, so a device plugged in after the panel started
  // can be picked.
  for (const toolcore::PortEntry& entry : toolcore::ListPorts("/")) {
    if (entry.device == device) return true;
    if (std::find(entry.byId.begin(), entry.byId.end(), device) != entry.byId.end()) return true;
  }
  return false;
}

CallOutcome Controller::Opening(const toolcore::OpenOutcome& opened, int com, int baud) {
  CallOutcome o;
  o.call = Format("PortConfigure(%d, %d)", com, baud);
  // Result and ok answer different questions: a port that opens with a silent controller behind it
  // gives result 1 and ok false, and the message then comes from Describe.
  o.result = opened.opened ? 1 : 0;
  o.ok = opened.answered;
  o.code = opened.code;
  o.message = opened.answered ? opened.message : opened.Describe(com);
  o.at = PanelSeconds();
  // Opened hands the outcome to the session, which may stop motors in turn; those stops are
  // appended to the message. The duration is left to the callers, which know when the attempt
  // began.
  const std::vector<toolcore::MotorStop> stops = session_.Opened(opened, o.at);
  if (!stops.empty()) o.message += (o.message.empty() ? "" : "; ") + toolcore::DescribeStops(stops);
  if (opened.answered) lastPollError_.reset();
  return o;
}

// Every refusal returns before the present port is touched, so a mistyped name does not cost the
// user a working link. With `listed` false the MayConnect test is skipped and the call is not
// entered in the transaction list.
json Controller::Connect(const std::string& port, int32_t baud, bool listed) {
  std::optional<int> com;
  std::string label = port;
  if (port == "simulator") {
    if (!connection_.simulated)
      return {{"ok", false}, {"code", -1}, {"message", "this panel runs no simulator"}};
    com = toolcore::kSimulatorCom;
  } else {
    if (listed && !MayConnect(port))
      return {{"ok", false},
              {"code", -1},
              {"message", "not one of the machine's serial ports: start the panel with --allow " +
                              port + " to offer it"}};
    com = toolcore::ComNumberFor(port);
    if (!com)
      return {{"ok", false}, {"code", -1}, {"message", "not a COM number 1..255 or a device"}};
    if (port.find_first_not_of("0123456789") == std::string::npos) label = "COM" + port;
  }
  // The release must come before the new port is opened, because the stop commands for the old
  // port's motors have to go out over the old link.
  const std::vector<toolcore::MotorStop> stops = session_.Release();  // the old port's motors
  ForgetControllerState();
  // The new target is stored even if opening it fails, so Reconnect goes on trying the port the
  // user chose last.
  connection_.label = label;
  connection_.com = *com;
  connection_.baud = baud;
  const double start = PanelSeconds();
  CallOutcome o = Opening(toolcore::OpenController(*com, baud), *com, baud);
  o.millis = (o.at - start) * 1000.0;
  if (!stops.empty()) o.message += " (before: " + toolcore::DescribeStops(stops) + ")";
  json reply = listed ? Interactive(o) : ToJson(o);
  // Tells the page whether the port itself opened, which `ok` does not: that needs an answer from
  // the controller.
  reply["opened"] = o.result == 1;
  return reply;
}

json Controller::Disconnect() {
  const double start = PanelSeconds();
  // Release stops motors where needed, and its report is the only message this call gives; the
  // outcome itself is recorded as a success in every case.
  const std::vector<toolcore::MotorStop> stops = session_.Release();
  ForgetControllerState();
  CallOutcome o;
  o.call = "PortClose()";
  o.result = 1;
  o.ok = true;
  o.message = stops.empty() ? "" : toolcore::DescribeStops(stops);
  o.at = PanelSeconds();
  o.millis = (o.at - start) * 1000.0;
  return Interactive(o);
}

json Controller::Shutdown() {
  // Unlike Disconnect this enters nothing in the transaction list and only returns what was
  // stopped, or null when there was nothing to stop.
  const std::vector<toolcore::MotorStop> stops = session_.Release();
  return {{"closed", true},
          {"stopped", stops.empty() ? json(nullptr) : json(toolcore::DescribeStops(stops))}};
}

json Controller::Ports() const {
  json list = json::array();
  // The simulator is offered under the same condition that Connect checks, so the list does not
  // show a choice that Connect would turn down for want of one.
  if (connection_.simulated)
    list.push_back({{"port", "simulator"}, {"description", "the built-in simulator"}});
  for (const toolcore::PortEntry& entry : toolcore::ListPorts("/")) {
    std::string description = entry.driver;
    // The comma appears only between two parts: a port with a product but no driver shows the
    // product alone.
    if (!entry.product.empty()) description += (description.empty() ? "" : ", ") + entry.product;
    list.push_back({{"port", entry.device}, {"description", description}});
  }
  return {{"ports", list}, {"rates", toolcore::LineRates()}};
}

double Controller::NextReconnectAt() const { return session_.NextOpenAt(); }

// A device that went away leaves the port "open" with every call timing out; closing and opening
// it again is what finds it once it is back, and only an answer makes it live.
void Controller::Reconnect(double) {
  PortClose();
  const int32_t com = connection_.com, baud = connection_.baud;
  const double start = PanelSeconds();
  CallOutcome o = Opening(toolcore::OpenController(com, baud), com, baud);
  o.millis = (o.at - start) * 1000.0;
  // A failed attempt is not listed; otherwise the retries on an absent device would soon push the
  // user's own calls out of the short list.
  if (o.ok) {
    Interactive(o);  // listed: the user sees when the link came back
    PollPortA();     // and what the controller holds now
  }
}

// The one way a library call is timed, judged and recorded. ResultIsOne suits calls that return 1
// for success; ResultNotMinusOne suits those whose result is itself a reading, where 0 is a valid
// answer and -1 the failure.
template <typename Call>
CallOutcome Controller::Run(std::string name, Success success, Call call, bool reads) {
  CallOutcome outcome;
  outcome.call = std::move(name);
  outcome.reads = reads;
  const double start = PanelSeconds();
  outcome.result = call();
  outcome.at = PanelSeconds();
  outcome.millis = (outcome.at - start) * 1000.0;
  outcome.ok = success == Success::ResultIsOne ? outcome.result == 1 : outcome.result != -1;
  // The status getters describe the latest library call, so they are read before NoteLink, which
  // may send stop commands of its own and overwrite that status.
  outcome.code = KelGetError();
  outcome.message = KelGetErrorMessage();
  outcome.value = KelGetValue();
  NoteLink(outcome);
  return outcome;
}

json Controller::Interactive(const CallOutcome& outcome) {
  lastCall_ = outcome;
  List(outcome);
  // The loss notice is listed after the call that revealed it and so stands in front of it, newest
  // first. The exchange empties lost_, so it is listed once.
  if (lost_) List(*std::exchange(lost_, std::nullopt));
  return ToJson(outcome);
}

void Controller::List(const CallOutcome& outcome) {
  // New entries go to the front and the oldest falls off the back.
  transactions_.push_front(outcome);
  if (transactions_.size() > kKeptTransactions) transactions_.pop_back();
}

void Controller::Poll(const CallOutcome& outcome) {
  // Polls repeat constantly, so a good one leaves no trace in the list. A failure is kept until a
  // controller answers on opening; a later good poll does not clear it.
  if (!outcome.ok) lastPollError_ = outcome;
  if (lost_) List(*std::exchange(lost_, std::nullopt));
}

json Controller::Command(const std::string& line) {
  // Noted before the line is sent: if the link is lost during this very call, NoteLink finds the
  // possible motion already on record and tries the stop.
  session_.Motion().NoteRawLine(line);  // a raw write to port B or C may set any motor going
  // Only a read's reply carries a number; after any other command KelGetValue holds an old one.
  const bool reads =
      line.size() >= 2 && (line[0] == 'P' || line[0] == 'p') && (line[1] == 'R' || line[1] == 'r');
  return Interactive(Run(
      "KelCommand(\"" + line + "\")", Success::ResultIsOne,
      [&] { return KelCommand(line.c_str()); }, reads));
}

json Controller::ChangeBaudRate(int32_t baud) {
  CallOutcome o = Run(Format("KelChangeBaudRate(%d)", baud), Success::ResultIsOne,
                      [&] { return KelChangeBaudRate(baud); });
  // Reconnect opens the port with this rate, so it changes only once the call has succeeded.
  if (o.ok) connection_.baud = baud;
  return Interactive(o);
}

json Controller::Status() {
  // The getters send nothing; they report the status the last call left.
  return {{"code", KelGetError()},  {"message", KelGetErrorMessage()},
          {"value", KelGetValue()}, {"analogValue", KelGetAnalogValue()},
          {"port", KelGetPort()},   {"baud", KelGetBaudRate()}};
}

json Controller::AnalogRead(int resolution, int channel) {
  CallOutcome o = Run(
      Format("KelAnalog(%d, %d)", resolution, channel), Success::ResultNotMinusOne,
      [&] { return KelAnalog(resolution, channel); }, true);
  json reply = Interactive(o);
  // The result is the reading, so a 0 is reported as 0 and only a failed call gives null.
  reply["reading"] = o.ok ? json(o.result) : json(nullptr);
  return reply;
}

json Controller::ResetAdc() {
  return Interactive(Run("KelResetADC()", Success::ResultIsOne, [] { return KelResetADC(); }));
}

json Controller::PortADirection(int mask) {
  CallOutcome o = Run(Format("IOPortConfigure(%d)", mask), Success::ResultNotMinusOne,
                      [&] { return IOPortConfigure(mask); });
  portADirection_ = mask;  // the library keeps the mask even when the controller refused it
  return Interactive(o);
}

json Controller::PortAWrite(int value) {
  CallOutcome o = Run(Format("IOPortWrite(%d)", value), Success::ResultNotMinusOne,
                      [&] { return IOPortWrite(value); });
  // Kept only on success, unlike the direction mask above, so a refused write does not appear as
  // the port's output.
  if (o.ok) portAOutputs_ = value;
  return Interactive(o);
}

json Controller::PortARead() {
  CallOutcome o = Run(
      "IOPortRead()", Success::ResultNotMinusOne, [] { return IOPortRead(); }, true);
  if (o.ok) {
    portAInputs_ = o.result;
    portAReadAt_ = o.at;
  }
  return Interactive(o);
}

json Controller::KelnetInitialize() {
  CallOutcome o =
      Run("KelInitialize485()", Success::ResultIsOne, [] { return KelInitialize485(); });
  if (o.ok) {
    kelnetInitialized_ = true;
    kelnetSelection_ = json{{"address", 0}, {"ic", 1}, {"broadcast", false}};
    // It is what KelnetAddress computes for the same selection: 0 + 32 * 1 + 0.
    portAOutputs_ = 32;  // the selection byte of module 0 on IC 1
  }
  return Interactive(o);
}

json Controller::KelnetAddress(int address, int ic, bool broadcast) {
  CallOutcome o =
      Run(Format("KelAddress485(%d, %d, %d)", address, ic, broadcast ? 1 : 0), Success::ResultIsOne,
          [&] { return KelAddress485(address, ic, broadcast ? 1 : 0); });
  if (o.ok) {
    kelnetSelection_ = json{{"address", address}, {"ic", ic}, {"broadcast", broadcast}};
    // The selection goes out on port A, so the outputs follow it: the address fills the low five
    // bits, the IC the next two and broadcast the top one. Address 5 on IC 2 with broadcast is 5 +
    // 64 + 128 = 197, and the largest, 31 on IC 3, is 255.
    portAOutputs_ = address + 32 * ic + (broadcast ? 128 : 0);
  }
  return Interactive(o);
}

json Controller::MotorsInitialize() {
  CallOutcome o = Run("MotorInit()", Success::ResultIsOne, [] { return MotorInit(); });
  if (o.ok) {
    motorsInitialized_ = true;
    // After a successful initialisation no motor counts as running, so the session's motion record
    // is emptied along with the views. The steps and speeds set earlier are kept.
    session_.Motion().Clear();
    for (MotorView& m : motors_) {
      m.moving = m.jogging = false;
      m.positive = true;
      m.ready.reset();
      m.home.reset();
    }
  }
  return Interactive(o);
}

json Controller::MotorsTrigger(const std::array<bool, kMotors>& e) {
  return Interactive(Run(Format("MotorTrigger(%d, %d, %d, %d)", e[0], e[1], e[2], e[3]),
                         Success::ResultIsOne,
                         [&] { return MotorTrigger(e[0], e[1], e[2], e[3]); }));
}

json Controller::MotorSpeed(int motor, double speed, int divisor, double factor) {
  CallOutcome o =
      Run(Format("MotorSpeed(%d, %g, %d, %g)", motor, speed, divisor, factor), Success::ResultIsOne,
          [&] { return ::MotorSpeed(motor, speed, divisor, factor); });
  if (o.ok) {
    // The effective rate is what the progress estimate needs: speed 1000 with divisor 4 counts as
    // 250. A divisor of 0 leaves the speed undivided and avoids a division by zero; speedSet keeps
    // the three numbers as they were asked for.
    motors_[motor].speed = divisor >= 1 ? speed / divisor : speed;
    motors_[motor].speedSet = json{{"speed", speed}, {"divisor", divisor}, {"factor", factor}};
  }
  return Interactive(o);
}

json Controller::MotorSteps(int motor, int32_t steps) {
  CallOutcome o = Run(Format("MotorNumberStep(%d, %d)", motor, steps), Success::ResultIsOne,
                      [&] { return MotorNumberStep(motor, steps); });
  if (o.ok) motors_[motor].steps = steps;
  return Interactive(o);
}

json Controller::MotorDirection(int motor, bool positive) {
  CallOutcome o =
      Run(Format("MotorDirection(%d, %d)", motor, positive ? 1 : 0), Success::ResultIsOne,
          [&] { return ::MotorDirection(motor, positive ? 1 : 0); });
  if (o.ok) motors_[motor].positive = positive;
  return Interactive(o);
}

json Controller::MotorGo(int motor) {
  // Read before the move starts, since afterwards the library's position no longer has to be the
  // starting point. An unknown position is stored as no value.
  const int32_t from = MotorGetPosition(motor);  // sends nothing
  CallOutcome o =
      Run(Format("MotorGo(%d)", motor), Success::ResultIsOne, [&] { return ::MotorGo(motor); });
  if (o.ok) {
    // Puts the motor on the session's record of motion, which is what a lost link or a release
    // goes by when it stops motors.
    session_.Motion().Started(motor);
    MotorView& m = motors_[motor];
    m.moving = true;
    // Set without asking the controller: the motor is taken as busy until PollMotor reads a ready
    // flag of 1.
    m.ready = 0;
    m.moveStartedAt = o.at;
    m.moveFrom = from == kUnknownPosition ? std::nullopt : std::optional<int32_t>(from);
    // The expected duration: -500 steps at 250 per second take 2 seconds. It is 0 when steps or
    // speed were never set or the speed is 0, which Snapshot takes as no estimate. The conversion
    // to double comes before abs, because the most negative int32_t has no positive counterpart.
    m.moveSeconds = m.steps && m.speed && *m.speed > 0 ? std::abs(double(*m.steps)) / *m.speed : 0;
  }
  return Interactive(o);
}

json Controller::MotorJog(int motor) {
  CallOutcome o =
      Run(Format("MotorJog(%d)", motor), Success::ResultIsOne, [&] { return ::MotorJog(motor); });
  if (o.ok) {
    session_.Motion().Started(motor);
    // A jog has no end to estimate, so only this flag is set: MotorMoving stays false for it and
    // the progress stays null.
    motors_[motor].jogging = true;
  }
  return Interactive(o);
}

// From any state: the library refuses a stop while its record has the motor's trigger disabled
// (as in every new process, and after a pause), so the trigger is enabled first.
json Controller::MotorStop(int motor) {
  // Taken before the stop, because StopMotor enables the trigger and the mask would then no longer
  // show how it was.
  const bool triggerWasEnabled = (MotorGetTrigMask() >> motor & 1) != 0;
  // Declared outside the lambda because Run passes back only an integer, while the failure message
  // below needs the whole record.
  toolcore::MotorStop stop;
  CallOutcome o = Run(Format("MotorStop(%d)", motor), Success::ResultIsOne, [&] {
    stop = toolcore::StopMotor(motor);
    return stop.ok ? 1 : 0;
  });
  if (o.ok) {
    // Only a confirmed stop takes the motor off the record; after a failure it still counts as
    // running, so a later release or loss tries again.
    session_.Motion().Stopped(motor);
    motors_[motor].moving = motors_[motor].jogging = false;
    o.message = triggerWasEnabled ? "stopped" : "stopped (its trigger was enabled first)";
  } else {
    o.message = stop.message + (triggerWasEnabled ? "" : " (after enabling its trigger)");
  }
  return Interactive(o);
}

json Controller::MotorAbort(int motor) {
  CallOutcome o = Run(Format("MotorAbort(%d)", motor), Success::ResultIsOne,
                      [&] { return ::MotorAbort(motor); });
  if (o.ok) {
    session_.Motion().Stopped(motor);
    motors_[motor].moving = motors_[motor].jogging = false;
  } else if (o.code == toolcore::kMotorAbortFailed && (MotorGetTrigMask() >> motor & 1) == 0) {
    o.message += " (the trigger is disabled: Stop enables it and stops the motor)";
  }
  return Interactive(o);
}

json Controller::MotorReset(int motor) {
  CallOutcome o = Run(Format("MotorReset(%d)", motor), Success::ResultIsOne,
                      [&] { return ::MotorReset(motor); });
  if (o.ok) {
    session_.Motion().Stopped(motor);
    MotorView& m = motors_[motor];
    m.moving = m.jogging = false;
    // A reset is taken to restore the positive direction, so the view follows; steps and speed
    // keep their last values.
    m.positive = true;
  }
  return Interactive(o);
}

json Controller::MotorPower(int motor, bool on) {
  return Interactive(Run(Format(on ? "MotorPowerOn(%d)" : "MotorPowerOff(%d)", motor),
                         Success::ResultIsOne,
                         [&] { return on ? MotorPowerOn(motor) : MotorPowerOff(motor); }));
}

json Controller::MotorReadFlags(int motor) {
  CallOutcome ready = Run(
      Format("MotorGetReadyFlag(%d)", motor), Success::ResultNotMinusOne,
      [&] { return MotorGetReadyFlag(motor); }, true);
  MotorView& m = motors_[motor];
  if (ready.ok) m.ready = ready.result;
  // Recorded before the second call is made, so the list shows both in the order they ran and a
  // loss found by the first is listed next to it.
  json reply = Interactive(ready);
  CallOutcome home = Run(
      Format("MotorGetHomeFlag(%d)", motor), Success::ResultNotMinusOne,
      [&] { return MotorGetHomeFlag(motor); }, true);
  if (home.ok) {
    m.home = home.result;
    // Only the jog flag is dropped here. A move's `moving` flag is left alone by both readings and
    // ends in PollMotor or with a stop, abort or reset.
    if (home.result == 1) m.jogging = false;  // at home the library stops a jog
  }
  json homeReply = Interactive(home);
  return {{"ready", reply}, {"home", homeReply}};
}

json Controller::StopAll() {
  std::vector<toolcore::MotorStop> stops;
  CallOutcome o = Run("stop all", Success::ResultIsOne, [&] {
    stops = toolcore::StopAllMotors();
    // The whole round is timed and listed as one call, which succeeds only if every motor stopped.
    return toolcore::AllStopped(stops) ? 1 : 0;
  });
  json calls = json::array();
  for (const toolcore::MotorStop& s : stops) {
    calls.push_back({{"motor", s.motor}, {"ok", s.ok}, {"code", s.code}, {"message", s.message}});
    // A motor that did not stop keeps its moving state and its place on the motion record, while
    // the others are cleared even though the call as a whole failed.
    if (!s.ok) continue;
    session_.Motion().Stopped(s.motor);
    motors_[s.motor].moving = motors_[s.motor].jogging = false;
  }
  o.message = toolcore::DescribeStops(stops);
  json reply = Interactive(o);
  // The reply also carries the result for each motor, so the page can tell which one failed; the
  // transaction list has only the summary.
  reply["calls"] = calls;
  return reply;
}

std::optional<AnalogSample> Controller::SampleAnalog(int resolution, int channel) {
  auto read = [&] {
    switch (resolution) {
      case 8:
        return KelAnalog8(channel);
      case 10:
        return KelAnalog10(channel);
      default:
        return KelAnalog12(channel);
    }
  };
  // These calls return 1 for success and leave the reading in KelGetAnalogValue, unlike KelAnalog
  // in AnalogRead, whose result is the reading.
  CallOutcome o = Run(Format("KelAnalog%d(%d)", resolution, channel), Success::ResultIsOne, read);
  Poll(o);
  if (!o.ok) return std::nullopt;
  return AnalogSample{o.at, channel, KelGetAnalogValue()};
}

void Controller::PollPortA() {
  // The same reading as PortARead, but passed through Poll, so it does not fill the transaction
  // list or replace the last call shown.
  CallOutcome o = Run("IOPortRead()", Success::ResultNotMinusOne, [] { return IOPortRead(); });
  Poll(o);
  if (o.ok) {
    portAInputs_ = o.result;
    portAReadAt_ = o.at;
  }
}

bool Controller::MotorMoving(int motor) const { return motors_[motor].moving; }

void Controller::PollMotor(int motor) {
  CallOutcome o = Run(Format("MotorGetReadyFlag(%d)", motor), Success::ResultNotMinusOne,
                      [&] { return MotorGetReadyFlag(motor); });
  Poll(o);
  // A failed poll says nothing about the motor, so the last known flags stay as they are.
  if (!o.ok) return;
  MotorView& m = motors_[motor];
  m.ready = o.result;
  if (o.result == 1) {
    m.moving = false;
    // A ready flag of 1 ends a move, but a motor that is also marked as jogging stays on the
    // motion record, so it is still stopped when the link is released or lost.
    if (!m.jogging) session_.Motion().Stopped(motor);
  }
}

json Controller::Snapshot() {
  const double now = PanelSeconds();
  const int32_t triggerMask = MotorGetTrigMask();
  json motors = json::array();
  for (int i = 0; i < kMotors; ++i) {
    const MotorView& m = motors_[i];
    const int32_t position = MotorGetPosition(i);
    json progress = nullptr;  // null: no move; a fraction while a G move runs, estimated from time
    // Half a second into a move expected to take 2 seconds gives 0.25. The cap at 0.99 keeps the
    // bar from showing the end before a poll has actually seen the motor ready.
    if (m.moving) {
      // Null without a speed to go by: the page then shows an indeterminate bar, not 0%.
      if (m.moveSeconds > 0) progress = std::min(0.99, (now - m.moveStartedAt) / m.moveSeconds);
    }
    // Values that are not known go out as null and not as 0, which would read as a real position,
    // flag or count.
    motors.push_back({{"index", i},
                      {"position", position == kUnknownPosition ? json(nullptr) : json(position)},
                      {"ready", Optional(m.ready)},
                      {"home", Optional(m.home)},
                      {"steps", m.steps ? json(*m.steps) : json(nullptr)},
                      {"speed", m.speed ? json(*m.speed) : json(nullptr)},
                      {"speedSet", m.speedSet ? *m.speedSet : json(nullptr)},
                      {"direction", m.positive ? "+" : "-"},
                      {"moving", m.moving},
                      {"moveFrom", m.moving && m.moveFrom ? json(*m.moveFrom) : json(nullptr)},
                      {"jogging", m.jogging},
                      {"progress", progress},
                      {"trigger", (triggerMask >> i & 1) != 0}});
  }
  json transactions = json::array();
  for (const CallOutcome& t : transactions_) transactions.push_back(ToJson(t));
  // `reconnecting` is true while a connection is wanted but not live, so after a deliberate
  // disconnect the page need not show a retry. The link state and the last poll error are
  // separate, since the error can outlast the trouble that caused it.
  return {{"now", now},
          {"connection",
           {{"port", connection_.label},
            {"link", toolcore::LivenessName(session_.State())},
            {"reconnecting", session_.Wanted() && session_.State() != Link::Live},
            {"com", connection_.com},
            {"baud", connection_.baud},
            {"simulated", connection_.simulated},
            {"lastCall", lastCall_ ? ToJson(*lastCall_) : json(nullptr)},
            {"lastPollError", lastPollError_ ? ToJson(*lastPollError_) : json(nullptr)}}},
          {"portA",
           {{"direction", portADirection_},
            {"outputs", portAOutputs_},
            {"inputs", Optional(portAInputs_)},
            {"readAt", portAReadAt_}}},
          {"kelnet",
           {{"initialized", kelnetInitialized_},
            {"selection", kelnetSelection_ ? *kelnetSelection_ : json(nullptr)}}},
          {"motorsInitialized", motorsInitialized_},
          {"motors", motors},
          {"transactions", transactions}};
}

}  // namespace panel
