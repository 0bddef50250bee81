// SPDX-License-Identifier: MIT
#include "controller.h"

#include "kel900.h"

namespace mqtt_gateway {
namespace {

constexpr int32_t kTimedOut = 26, kNotOpen = 35, kNeverOpened = 25, kOpenFailed = 36;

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

void Controller::Observe(int32_t code) {
  lastCode_ = code;
  lastMessage_ = KelGetErrorMessage();
  answering_ = code != kTimedOut && code != kNotOpen && code != kNeverOpened && code != kOpenFailed;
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
  if (PortConfigure(comNumber_, baud_) != 1) {
    Observe(KelGetError());
    return false;
  }
  // An empty line is answered by a bare prompt: the controller is there.
  const bool answered = KelCommand("") == 1;
  Observe(KelGetError());
  if (!answered) return false;
  // Learn port A's outputs, so that a single bit can be written without changing the others.
  if (KelCommand("PRA") == 1) portAOutputs_ = KelGetValue() & portADirection_;
  Observe(KelGetError());
  return answering_;
}

void Controller::Close() {
  PortClose();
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
      Answer answer = Outcome(ok, r.number);
      // The outputs already on (before the gateway started) stay on under a later bit write.
      if (ok && KelCommand("PRA") == 1) portAOutputs_ = KelGetValue() & portADirection_;
      return answer;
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
      if (ok) motors_ = {};
      return Outcome(ok);
    }
    case Operation::kMotorsStopAll: {
      // Every motor, moving or not: the caller wants nothing to run afterwards.
      json results = json::array();
      bool all = true;
      int32_t firstCode = -1;
      std::string firstMessage;
      for (int motor = 0; motor < kMotors; ++motor) {
        const bool ok = MotorStop(motor) == 1;
        if (ok) motors_[motor] = {};
        results.push_back({{"motor", motor},
                           {"ok", ok},
                           {"code", KelGetError()},
                           {"message", KelGetErrorMessage()}});
        if (!ok && all) {
          firstCode = KelGetError();
          firstMessage = KelGetErrorMessage();
        }
        all = all && ok;
      }
      Answer answer = Outcome(all, results);
      if (!all) {
        answer.code = firstCode;
        answer.message = firstMessage;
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
      if (ok) motors_[m].moving = true;
      return Outcome(ok, Position(MotorGetPosition(m)));
    }
    case Operation::kMotorJog: {
      const bool ok = MotorJog(m) == 1;
      if (ok) motors_[m].jogging = true;
      return Outcome(ok);
    }
    case Operation::kMotorStop:
    case Operation::kMotorAbort: {
      const bool ok = (r.operation == Operation::kMotorStop ? MotorStop(m) : MotorAbort(m)) == 1;
      if (ok) motors_[m] = {};
      return Outcome(ok);
    }
    case Operation::kMotorReset: {
      const bool ok = MotorReset(m) == 1;
      if (ok) motors_[m] = {};
      return Outcome(ok);
    }
    case Operation::kMotorPower:
      return Outcome((r.number == 1 ? MotorPowerOn(m) : MotorPowerOff(m)) == 1);
    case Operation::kMotorPosition:
      return Answer{.ok = true, .value = Position(MotorGetPosition(m))};
    case Operation::kMotorReady: {
      const int32_t ready = MotorGetReadyFlag(m);
      if (ready == 1) motors_[m].moving = false;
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
    if (ready == 1) motors_[motor].moving = false;
    if (!answering_) return;
  }
}

bool Controller::AnyMotorMoving() const {
  for (const MotorView& view : motors_)
    if (view.moving || view.jogging) return true;
  return false;
}

void Controller::StopMovingMotors() {
  for (int motor = 0; motor < kMotors; ++motor) {
    if (!motors_[motor].moving && !motors_[motor].jogging) continue;
    if (MotorStop(motor) == 1) motors_[motor] = {};
  }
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
