// SPDX-License-Identifier: MIT
// Controller: every library call the gateway makes on one controller, on a context API handle of
// its own, and its view of the controller built from their results. Only that controller's worker
// thread uses it, so nothing here locks; controllers of one gateway never wait for each other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller_session.h"
#include "requests.h"
#include "tool_limits.h"

namespace mqtt_gateway {

struct AnalogSettings {
  int resolution = 12;
  std::vector<int> channels;  // sampled every interval and published on analog/<ch>
  int intervalMs = 1000;
};

struct AnalogSample {
  int channel;
  int32_t value;
};

class Controller {
 public:
  static constexpr int32_t kUnknownPosition = toolcore::kUnknownPosition;

  // `logPrefix` starts each of its log lines (the controller's id when a gateway has several).
  Controller(int32_t comNumber, int32_t baud, std::string logPrefix = "");

  // Opens the port and asks the controller for a prompt: true once it answers. Why not is logged
  // once for each new reason (the device's cause and a hint when the port does not open).
  bool Open();
  // Closes the port; the motors that may be moving get one try to stop first.
  void Close();
  // The controller answered the last call; any call that got no answer (a time-out, a
  // communication error, a closed port) says it did not.
  bool Answering() const { return answering_; }
  // When the next reopen is due by the tools' one back-off (0.5 s doubling to 10 s), in seconds
  // of the steady clock; infinity while the controller answers.
  double NextOpenAt() const { return session_.NextOpenAt(); }

  Answer Execute(const Request& request);

  // Polls: the chosen analog channels, port A, and the end of G moves under way.
  std::vector<AnalogSample> SampleAnalog();
  void PollPortA();
  void PollMovingMotors();
  bool AnyMotorMoving() const;
  void StopMovingMotors();  // on the way out: every motor that may be moving

  AnalogSettings& Analog() { return analog_; }
  json State() const;

 private:
  struct MotorView {
    bool moving = false;   // a G move not yet seen ready
    bool jogging = false;  // J until stop, abort, reset or init
  };
  Answer Outcome(bool ok, json value = nullptr);
  void Observe();  // the status after a call that talked to the controller
  toolcore::Link& Link() { return session_.Controller(); }
  kel_controller* Handle() { return session_.Controller().Handle(); }
  int32_t Position(int motor) const;
  int32_t TriggerMask() const;
  void Log(const std::string& line) const;
  json MotorJson(int motor) const;

  int32_t comNumber_, baud_;
  std::string logPrefix_;
  bool answering_ = false;
  toolcore::Session session_;
  std::string lastOpenProblem_;
  AnalogSettings analog_;
  std::array<std::optional<int32_t>, kAnalogChannels> lastAnalog_{};
  int portADirection_ = 0;  // the mask set through the gateway (the library's IOPortRead mask)
  int portAOutputs_ = 0;    // the last value written
  std::optional<int32_t> portAInputs_;
  std::optional<json> kelnetSelection_;
  std::array<MotorView, kMotors> motors_{};
  int32_t lastCode_ = -1;
  std::string lastMessage_;
};

}  // namespace mqtt_gateway
