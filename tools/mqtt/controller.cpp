// SPDX-License-Identifier: MIT
#include "controller.h"

#include <chrono>
#include <utility>

#include "kel900/controller.h"
#include "log.h"

namespace mqtt_gateway {
namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

json PositionJson(int32_t position) {
  return position == Controller::kUnknownPosition ? json(nullptr) : json(position);
}

int32_t AnalogRead(kel_controller* handle, int resolution, int channel) {
  int32_t reading = -1;
  return kel_analog_fixed(handle, resolution, channel, &reading) == KEL_OK ? reading : -1;
}

// The requests answered from the gateway's own view: they need no open port.
bool TalksToController(Operation operation) {
  switch (operation) {
    case Operation::kPortADirectionGet:
    case Operation::kAnalogResolution:
    case Operation::kAnalogChannels:
    case Operation::kAnalogInterval:
    case Operation::kAnalogSettings:
    case Operation::kKelnetGet:
    case Operation::kMotorTriggerGet:
    case Operation::kMotorPosition:
    case Operation::kMotorGet:
    case Operation::kStatusGet:
    case Operation::kStateGet:
      return false;
    default:
      return true;
  }
}

// Only a read's reply carries a number; any other command's value would be an old one.
bool IsRead(const std::string& line) {
  return line.size() >= 2 && (line[0] == 'P' || line[0] == 'p') &&
         (line[1] == 'R' || line[1] == 'r');
}

}  // namespace

Controller::Controller(int32_t comNumber, int32_t baud, std::string logPrefix)
    : comNumber_(comNumber),
      baud_(baud),
      logPrefix_(std::move(logPrefix)),
      session_(toolcore::Link::OwnHandle()) {}

void Controller::Log(const std::string& line) const { mqtt_gateway::Log(logPrefix_ + line); }

void Controller::Observe() {
  lastCode_ = Link().Code();
  lastMessage_ = Link().Message();
  answering_ = session_.Observe(lastCode_, lastMessage_, Now()) == toolcore::Liveness::Live;
}

int32_t Controller::Position(int motor) const {
  int32_t position = kUnknownPosition;
  kel_controller* handle = session_.Controller().Handle();
  if (handle != nullptr) kel_motor_position(handle, motor, &position);
  return position;
}

int32_t Controller::TriggerMask() const { return session_.Controller().TriggerMask(); }

Answer Controller::Outcome(bool ok, json value) {
  Observe();
  const int32_t code = lastCode_;
  Answer answer{.ok = ok, .value = std::move(value), .code = code, .message = lastMessage_};
  if (!ok && answer.message.empty() && code == -1)
    answer.message = "refused by the library: nothing was sent";
  return answer;
}

bool Controller::Open() {
  const toolcore::OpenOutcome opened = toolcore::OpenController(Link(), comNumber_, baud_);
  const std::vector<toolcore::MotorStop> stops = session_.Opened(opened, Now());
  if (!stops.empty()) Log("the controller is back: " + toolcore::DescribeStops(stops));
  lastCode_ = opened.code;
  lastMessage_ = opened.message;
  answering_ = opened.answered;
  if (!opened.answered) {
    const std::string problem = opened.Describe(comNumber_);
    if (problem != lastOpenProblem_) Log(problem);
    lastOpenProblem_ = problem;
    return false;
  }
  lastOpenProblem_.clear();
  // Learn port A's outputs, so that a single bit can be written without changing the others.
  int32_t portA = 0;
  if (Link().Command("PRA", &portA)) portAOutputs_ = portA & portADirection_;
  Observe();
  return answering_;
}

void Controller::Close() {
  const std::vector<toolcore::MotorStop> stops = session_.Lose(Now());
  if (!stops.empty()) Log("before closing the port: " + toolcore::DescribeStops(stops));
  motors_ = {};
  answering_ = false;
}

Answer Controller::Execute(const Request& r) {
  const int m = r.index;
  kel_controller* const h = Handle();
  if (h == nullptr && TalksToController(r.operation)) {
    Observe();
    return Answer{.ok = false, .code = lastCode_, .message = lastMessage_};
  }
  switch (r.operation) {
    case Operation::kPortAWrite: {
      const bool ok = kel_port_a_write(h, static_cast<int32_t>(r.number)) == KEL_OK;
      if (ok) portAOutputs_ = static_cast<int>(r.number);
      return Outcome(ok, r.number);
    }
    case Operation::kPortADirection: {
      const bool ok = kel_port_a_configure(h, static_cast<int32_t>(r.number)) == KEL_OK;
      portADirection_ = static_cast<int>(r.number);  // the library keeps the mask either way
      Answer answer = Outcome(ok, r.number);
      // The outputs already on (before the gateway started) stay on under a later bit write.
      int32_t portA = 0;
      if (ok && kel_command(h, "PRA", &portA) == KEL_OK) portAOutputs_ = portA & portADirection_;
      return answer;
    }
    case Operation::kPortABitWrite: {
      const int value = (portAOutputs_ & ~(1 << m)) | (static_cast<int>(r.number) << m);
      const bool ok = kel_port_a_write(h, value) == KEL_OK;
      if (ok) portAOutputs_ = value;
      return Outcome(ok, r.number);
    }
    case Operation::kPortARead: {
      int32_t value = -1;
      if (kel_port_a_read(h, &value) != KEL_OK) value = -1;
      if (value != -1) portAInputs_ = value;
      return Outcome(value != -1, value == -1 ? json(nullptr) : json(value));
    }
    case Operation::kPortABitRead: {
      // Output bits read as 0 through the library's mask: for them, the value written.
      if ((portADirection_ >> m) & 1) return Answer{.ok = true, .value = (portAOutputs_ >> m) & 1};
      int32_t value = -1;
      if (kel_port_a_read(h, &value) != KEL_OK) value = -1;
      if (value != -1) portAInputs_ = value;
      return Outcome(value != -1, value == -1 ? json(nullptr) : json((value >> m) & 1));
    }
    case Operation::kPortADirectionGet:
      return Answer{.ok = true, .value = portADirection_};
    case Operation::kAnalogResolution:
      analog_.resolution = static_cast<int>(r.number);
      return Answer{.ok = true, .value = analog_.resolution};
    case Operation::kAnalogChannels:
      analog_.channels = r.channels;
      return Answer{.ok = true, .value = analog_.channels};
    case Operation::kAnalogInterval:
      analog_.intervalMs = static_cast<int>(r.number);
      return Answer{.ok = true, .value = analog_.intervalMs};
    case Operation::kAnalogSettings:
      return Answer{.ok = true,
                    .value = {{"resolution", analog_.resolution},
                              {"channels", analog_.channels},
                              {"interval", analog_.intervalMs}}};
    case Operation::kAnalogReset:
      return Outcome(kel_reset_adc(h) == KEL_OK);
    case Operation::kAnalogRead: {
      const int32_t value = AnalogRead(h, analog_.resolution, m);
      if (value != -1) lastAnalog_[m] = value;
      return Outcome(value != -1, value == -1 ? json(nullptr) : json(value));
    }
    case Operation::kKelnetInit: {
      const bool ok = kel_initialize_485(h) == KEL_OK;
      if (ok) kelnetSelection_ = json{{"address", 0}, {"ic", 1}, {"broadcast", false}};
      return Outcome(ok);
    }
    case Operation::kKelnetAddress: {
      const bool ok = kel_address_485(h, r.address, r.ic, r.broadcast ? 1 : 0) == KEL_OK;
      if (ok)
        kelnetSelection_ = json{{"address", r.address}, {"ic", r.ic}, {"broadcast", r.broadcast}};
      return Outcome(ok);
    }
    case Operation::kKelnetGet:
      return Answer{.ok = true, .value = kelnetSelection_ ? *kelnetSelection_ : json(nullptr)};
    case Operation::kMotorsInit: {
      const bool ok = kel_motor_init(h) == KEL_OK;
      if (ok) {
        motors_ = {};
        session_.Motion().Clear();
      }
      return Outcome(ok);
    }
    case Operation::kMotorsStopAll: {
      // Every motor, from any state: the caller wants nothing to run afterwards.
      const std::vector<toolcore::MotorStop> stops = toolcore::StopAllMotors(Link());
      json results = json::array();
      for (const toolcore::MotorStop& stop : stops) {
        if (stop.ok) {
          motors_[stop.motor] = {};
          session_.Motion().Stopped(stop.motor);
        }
        results.push_back({{"motor", stop.motor},
                           {"ok", stop.ok},
                           {"code", stop.code},
                           {"message", stop.message}});
      }
      const bool all = toolcore::AllStopped(stops);
      Answer answer = Outcome(all, results);
      if (!all) {
        answer.code = toolcore::kMotorAbortFailed;
        answer.message = toolcore::DescribeStops(stops);
      }
      return answer;
    }
    case Operation::kMotorTrigger: {
      const auto bit = [&](int motor) { return static_cast<int32_t>((r.number >> motor) & 1); };
      const bool ok = kel_motor_trigger(h, bit(0), bit(1), bit(2), bit(3)) == KEL_OK;
      return Outcome(ok, TriggerMask());
    }
    case Operation::kMotorTriggerGet:
      return Answer{.ok = true, .value = TriggerMask()};
    case Operation::kMotorSpeed:
      return Outcome(kel_motor_speed(h, m, r.speed, r.divisor, r.factor) == KEL_OK);
    case Operation::kMotorSteps:
      return Outcome(kel_motor_steps(h, m, static_cast<int32_t>(r.number)) == KEL_OK);
    case Operation::kMotorDirection:
      return Outcome(kel_motor_direction(h, m, r.number == 1 ? 1 : 0) == KEL_OK);
    case Operation::kMotorGo: {
      const bool ok = kel_motor_go(h, m) == KEL_OK;
      if (ok) {
        motors_[m].moving = true;
        session_.Motion().Started(m);
      }
      return Outcome(ok, PositionJson(Position(m)));
    }
    case Operation::kMotorJog: {
      const bool ok = kel_motor_jog(h, m) == KEL_OK;
      if (ok) {
        motors_[m].jogging = true;
        session_.Motion().Started(m);
      }
      return Outcome(ok);
    }
    case Operation::kMotorStop: {
      // From any state: the trigger is enabled first when the library's record has it disabled.
      const toolcore::MotorStop stop = toolcore::StopMotor(Link(), m);
      if (stop.ok) {
        motors_[m] = {};
        session_.Motion().Stopped(m);
      }
      return Outcome(stop.ok);
    }
    case Operation::kMotorAbort: {
      const bool ok = kel_motor_stop(h, m) == KEL_OK;
      if (ok) {
        motors_[m] = {};
        session_.Motion().Stopped(m);
      }
      return Outcome(ok);
    }
    case Operation::kMotorReset: {
      const bool ok = kel_motor_reset(h, m) == KEL_OK;
      if (ok) {
        motors_[m] = {};
        session_.Motion().Stopped(m);
      }
      return Outcome(ok);
    }
    case Operation::kMotorPower:
      return Outcome(kel_motor_power(h, m, r.number == 1 ? 1 : 0) == KEL_OK);
    case Operation::kMotorPosition:
      return Answer{.ok = true, .value = PositionJson(Position(m))};
    case Operation::kMotorReady: {
      int32_t ready = -1;
      if (kel_motor_ready_flag(h, m, &ready) != KEL_OK) ready = -1;
      if (ready == 1) {
        motors_[m].moving = false;
        if (!motors_[m].jogging) session_.Motion().Stopped(m);
      }
      return Outcome(ready != -1, ready == -1 ? json(nullptr) : json(ready == 1));
    }
    case Operation::kMotorHome: {
      int32_t home = -1;
      if (kel_motor_home_flag(h, m, &home) != KEL_OK) home = -1;
      if (home == 1) motors_[m].jogging = false;
      return Outcome(home != -1, home == -1 ? json(nullptr) : json(home == 1));
    }
    case Operation::kMotorGet:
      return Answer{.ok = true, .value = MotorJson(m)};
    case Operation::kRawCommand: {
      session_.Motion().NoteRawLine(r.text);  // a raw write to port B or C may start any motor
      int32_t value = 0;
      const bool ok = kel_command(h, r.text.c_str(), &value) == KEL_OK;
      return Outcome(ok, ok && IsRead(r.text) ? json(value) : json(nullptr));
    }
    case Operation::kStatusGet:
      return Answer{.ok = true, .value = {{"code", Link().Code()}, {"message", Link().Message()}}};
    case Operation::kStateGet:
      return Answer{.ok = true, .value = State()};
  }
  return Answer{.ok = false, .code = kCodeRefused, .message = "unknown operation"};
}

std::vector<AnalogSample> Controller::SampleAnalog() {
  std::vector<AnalogSample> samples;
  for (const int channel : analog_.channels) {
    const int32_t value = AnalogRead(Handle(), analog_.resolution, channel);
    Observe();
    if (value == -1) {
      if (!answering_) break;  // the rest would time out too
      continue;
    }
    lastAnalog_[channel] = value;
    samples.push_back({channel, value});
  }
  return samples;
}

void Controller::PollPortA() {
  // The raw read, not IOPortRead: that one reports every failure as 50, a time-out included, and
  // the time-out is what tells that the controller has gone.
  int32_t value = 0;
  const bool ok = Link().Command("PRA", &value);
  Observe();
  if (ok) portAInputs_ = value;
}

void Controller::PollMovingMotors() {
  for (int motor = 0; motor < kMotors; ++motor) {
    if (!motors_[motor].moving) continue;
    int32_t ready = -1;
    if (kel_motor_ready_flag(Handle(), motor, &ready) != KEL_OK) ready = -1;
    Observe();
    if (ready == 1) {
      motors_[motor].moving = false;
      if (!motors_[motor].jogging) session_.Motion().Stopped(motor);
    }
    if (!answering_) return;
  }
}

bool Controller::AnyMotorMoving() const {
  for (const MotorView& view : motors_)
    if (view.moving || view.jogging) return true;
  return false;
}

void Controller::StopMovingMotors() {
  const std::vector<toolcore::MotorStop> stops = session_.Motion().StopMoving(Link(), true);
  for (const toolcore::MotorStop& stop : stops) {
    if (stop.ok) motors_[stop.motor] = {};
  }
  if (!stops.empty()) Log("stopping: " + toolcore::DescribeStops(stops));
}

json Controller::MotorJson(int motor) const {
  return {{"position", PositionJson(Position(motor))},
          {"moving", motors_[motor].moving},
          {"jogging", motors_[motor].jogging},
          {"trigger", ((TriggerMask() >> motor) & 1) == 1}};
}

json Controller::State() const {
  json analog = json::object();
  for (const int channel : analog_.channels) {
    analog[std::to_string(channel)] =
        lastAnalog_[channel] ? json(*lastAnalog_[channel]) : json(nullptr);
  }
  json motors = json::array();
  for (int motor = 0; motor < kMotors; ++motor) motors.push_back(MotorJson(motor));
  // Port A as it stands: the inputs read and the outputs written.
  const json portA =
      portAInputs_ ? json((*portAInputs_ & ~portADirection_) | (portAOutputs_ & portADirection_))
                   : json(nullptr);
  return {{"available", answering_},
          {"porta", portA},
          {"porta_direction", portADirection_},
          {"porta_outputs", portAOutputs_},
          {"analog", analog},
          {"resolution", analog_.resolution},
          {"kelnet", kelnetSelection_ ? *kelnetSelection_ : json(nullptr)},
          {"motors", motors},
          {"status", {{"code", lastCode_}, {"message", lastMessage_}}}};
}

}  // namespace mqtt_gateway
