// SPDX-License-Identifier: MIT
// The KEL900-X controller: executes one received line against its ports and the devices behind
// them (ADC, KELNET bus, motor chip) and returns the reply text. Time is passed in.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "adc.h"
#include "kelnet.h"
#include "motor_chip.h"
#include "port_pins.h"

namespace kelsim {

class Controller {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Controller(Clock::time_point origin);

  std::string Execute(const std::string& line, Clock::time_point now);

  int PortLatch(char port) const;
  int PortDirection(char port) const;
  int ReadPort(char port, Clock::time_point now);  // S: the next ADC byte, without consuming it
  void SetPortInputs(char port, int value);
  int BaudRate() const { return baud_; }

  Adc& adc() { return adc_; }
  const KelnetBus& kelnet() const { return kelnet_; }
  MotorChip& chip() { return chip_; }
  double SecondsSinceOrigin(Clock::time_point now) const;

 private:
  PortPins* Pins(char port);
  const PortPins* Pins(char port) const;
  int ReadPins(char port, Clock::time_point now);
  void LinesChanged(Clock::time_point now);
  void Write(char port, int value, Clock::time_point now);

  Clock::time_point origin_;
  PortPins a_, b_, c_;
  int portDInputs_ = 0;
  int baud_ = 9600;
  Adc adc_;
  KelnetBus kelnet_;
  MotorChip chip_;
};

}  // namespace kelsim
