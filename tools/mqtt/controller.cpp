// SPDX-License-Identifier: MIT
#include "controller.h"

#include <chrono>
#include <cstdio>

#include "kel900.h"

namespace mqtt_gateway {
namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string StatusMessage() {
  char message[256];
  KelGetErrorMessageVb(message);
  return message;
}

json Position(int32_t position) {
  return position == Controller::kUnknownPosition ? json(nullptr) : json(position);
}

int32_t AnalogRead(int resolution, int channel) {
  const int32_t result = resolution == 8    ? KelAnalog8(channel)
                         : resolution == 10 ? KelAnalog10(channel)
                                            : KelAnalog12(channel);
  return result == 1 ? KelGetAnalogValue() : -1;
}

// Only a read's reply carries a number; after any other command KelGetValue still holds an old one.
bool IsRead(const std::string& line) {
  return line.size() >= 2 && (line[0] == 'P' || line[0] == 'p') &&
         (line[1] == 'R' || line[1] == 'r');
}

}  // namespace

Controller::Controller(int32_t comNumber, int32_t baud) : comNumber_(comNumber), baud_(baud) {}

void Controller::Log(const std::string& line) const {
  std::fprintf(stderr, "kel900-mqtt: %s\n", line.c_str());
}

void Controller::Observe(int32_t code) {
  lastCode_ = code;
  lastMessage_ = StatusMessage();
  answering_ = session_.Observe(code, lastMessage_, Now()) == toolcore::Liveness::Live;
}

Answer Controller::Outcome(bool ok, json value) {
  const int32_t code = KelGetError();
  Observe(code);
  Answer answer{.ok = ok, .value = std::move(value), .code = code, .message = lastMessage_};
  if (!ok && answer.message.empty() && code == -1)
    answer.message = "refused by the library: nothing was sent";
  return answer;
}

bool Controller::Open() {
  const toolcore::OpenOutcome opened = toolcore::OpenController(comNumber_, baud_);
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
  if (KelCommand("PRA") == 1) portAOutputs_ = KelGetValue() & portADirection_;
  Observe(KelGetError());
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
  switch (r.operation) {
    case Operation::kPortAWrite: {
      const bool ok = IOPortWrite(static_cast<int32_t>(r.number)) != -1;
      if (ok) portAOutputs_ = static_cast<int>(r.number);
      return Outcome(ok, r.number);
    }
    case Operation::kPortADirection: {
      const bool ok = IOPortConfigure(static_cast<int32_t>(r.number)) != -1;
      portADirection_ = static_cast<int>(r.number);  // the library keeps the mask either way
      return Outcome(ok, r.number);
    }
    case Operation::kPortABitWrite: {
      const int value = (portAOutputs_ & ~(1 << m)) | (static_cast<int>(r.number) << m);
      const bool ok = IOPortWrite(value) != -1;
      if (ok) portAOutputs_ = value;
      return Outcome(ok, r.number);
    }
    case Operation::kPortARead: {
      const int32_t value = IOPortRead();
      if (value != -1) portAInputs_ = value;
      return Outcome(value != -1, value == -1 ? json(nullptr) : json(value));
    }
    case Operation::kPortABitRead: {
      // Output bits read as 0 through the library's mask: for them, the value written.
      if ((portADirection_ >> m) & 1) return Answer{.ok = true, .value = (portAOutputs_ >> m) & 1};
      const int32_t value = IOPortRead();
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
      return Outcome(KelResetADC() == 1);
    case Operation::kAnalogRead: {
      const int32_t value = AnalogRead(analog_.resolution, m);
      if (value != -1) lastAnalog_[m] = value;
      return Outcome(value != -1, value == -1 ? json(nullptr) : json(value));
    }
    case Operation::kKelnetInit: {
      const bool ok = KelInitialize485() == 1;
      if (ok) kelnetSelection_ = json{{"address", 0}, {"ic", 1}, {"broadcast", false}};
      return Outcome(ok);
    }
    case Operation::kKelnetAddress: {
      const bool ok = KelAddress485(r.address, r.ic, r.broadcast ? 1 : 0) == 1;
      if (ok)
        kelnetSelection_ = json{{"address", r.address}, {"ic", r.ic}, {"broadcast", r.broadcast}};
      return Outcome(ok);
    }
    case Operation::kKelnetGet:
      return Answer{.ok = true, .value = kelnetSelection_ ? *kelnetSelection_ : json(nullptr)};
    case Operation::kMotorsInit: {
      const bool ok = MotorInit() == 1;
      if (ok) {
        motors_ = {};
        session_.Motion().Clear();
      }
      return Outcome(ok);
    }
    case Operation::kMotorsStopAll: {
      // Every motor, from any state: the caller wants nothing to run afterwards.
      const std::vector<toolcore::MotorStop> stops = toolcore::StopAllMotors();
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
      const bool ok = MotorTrigger(bit(0), bit(1), bit(2), bit(3)) == 1;
      return Outcome(ok, MotorGetTrigMask());
    }
    case Operation::kMotorTriggerGet:
      return Answer{.ok = true, .value = MotorGetTrigMask()};
    case Operation::kMotorSpeed:
      return Outcome(MotorSpeed(m, r.speed, r.divisor, r.factor) == 1);
    case Operation::kMotorSteps:
      return Outcome(MotorNumberStep(m, static_cast<int32_t>(r.number)) == 1);
    case Operation::kMotorDirection:
      return Outcome(MotorDirection(m, r.number == 1 ? 1 : 0) == 1);
    case Operation::kMotorGo: {
      const bool ok = MotorGo(m) == 1;
      if (ok) {
        motors_[m].moving = true;
        session_.Motion().Started(m);
      }
      return Outcome(ok, Position(MotorGetPosition(m)));
    }
    case Operation::kMotorJog: {
      const bool ok = MotorJog(m) == 1;
      if (ok) {
        motors_[m].jogging = true;
        session_.Motion().Started(m);
      }
      return Outcome(ok);
    }
    case Operation::kMotorStop: {
      // From any state: the trigger is enabled first when the library's record has it disabled.
      const toolcore::MotorStop stop = toolcore::StopMotor(m);
      if (stop.ok) {
        motors_[m] = {};
        session_.Motion().Stopped(m);
      }
      return Outcome(stop.ok);
    }
    case Operation::kMotorAbort: {
      const bool ok = MotorAbort(m) == 1;
      if (ok) {
        motors_[m] = {};
        session_.Motion().Stopped(m);
      }
      return Outcome(ok);
    }
    case Operation::kMotorReset: {
      const bool ok = MotorReset(m) == 1;
      if (ok) {
        motors_[m] = {};
        session_.Motion().Stopped(m);
      }
      return Outcome(ok);
    }
    case Operation::kMotorPower:
      return Outcome((r.number == 1 ? MotorPowerOn(m) : MotorPowerOff(m)) == 1);
    case Operation::kMotorPosition:
      return Answer{.ok = true, .value = Position(MotorGetPosition(m))};
    case Operation::kMotorReady: {
      const int32_t ready = MotorGetReadyFlag(m);
      if (ready == 1) {
        motors_[m].moving = false;
        if (!motors_[m].jogging) session_.Motion().Stopped(m);
      }
      return Outcome(ready != -1, ready == -1 ? json(nullptr) : json(ready == 1));
    }
    case Operation::kMotorHome: {
      const int32_t home = MotorGetHomeFlag(m);
      if (home == 1) motors_[m].jogging = false;
      return Outcome(home != -1, home == -1 ? json(nullptr) : json(home == 1));
    }
    case Operation::kMotorGet:
      return Answer{.ok = true, .value = MotorJson(m)};
    case Operation::kRawCommand: {
      session_.Motion().NoteRawLine(r.text);  // a raw write to port B or C may start any motor
      const bool ok = KelCommand(r.text.c_str()) == 1;
      return Outcome(ok, ok && IsRead(r.text) ? json(KelGetValue()) : json(nullptr));
    }
    case Operation::kStatusGet:
      return Answer{.ok = true,
                    .value = {{"code", KelGetError()}, {"message", KelGetErrorMessage()}}};
    case Operation::kStateGet:
      return Answer{.ok = true, .value = State()};
  }
  return Answer{.ok = false, .code = kCodeRefused, .message = "unknown operation"};
}

std::vector<AnalogSample> Controller::SampleAnalog() {
  std::vector<AnalogSample> samples;
  for (const int channel : analog_.channels) {
    const int32_t value = AnalogRead(analog_.resolution, channel);
    Observe(KelGetError());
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
  const bool ok = KelCommand("PRA") == 1;
  Observe(KelGetError());
  if (ok) portAInputs_ = KelGetValue();
}

void Controller::PollMovingMotors() {
  for (int motor = 0; motor < kMotors; ++motor) {
    if (!motors_[motor].moving) continue;
    const int32_t ready = MotorGetReadyFlag(motor);
    Observe(KelGetError());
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
  const std::vector<toolcore::MotorStop> stops = session_.Motion().StopMoving(true);
  for (const toolcore::MotorStop& stop : stops) {
    if (stop.ok) motors_[stop.motor] = {};
  }
  if (!stops.empty()) Log("stopping: " + toolcore::DescribeStops(stops));
}

json Controller::MotorJson(int motor) const {
  return {{"position", Position(MotorGetPosition(motor))},
          {"moving", motors_[motor].moving},
          {"jogging", motors_[motor].jogging},
          {"trigger", ((MotorGetTrigMask() >> motor) & 1) == 1}};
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
