// SPDX-License-Identifier: MIT
#include "controller.h"

#include "command_parser.h"
#include "reply_text.h"

namespace kelsim {
namespace {
constexpr int kReadyBit = 128;    // port B bit 7, driven by the motor chip
constexpr int kHomeBit = 32;      // port C bit 5, driven by the motor chip (active low)
constexpr int kAdcResetBit = 64;  // port C bit 6, wired to the converter
}  // namespace

Controller::Controller(Clock::time_point origin) : origin_(origin), chip_(origin) {
  // Power-on directions, as the motor set-up leaves them.
  b_.direction = 127;
  c_.direction = 223;
  LinesChanged(origin);
}

double Controller::SecondsSinceOrigin(Clock::time_point now) const {
  return std::chrono::duration<double>(now - origin_).count();
}

PortPins* Controller::Pins(char port) {
  switch (port) {
    case 'A':
      return &a_;
    case 'B':
      return &b_;
    case 'C':
      return &c_;
    default:
      return nullptr;
  }
}

const PortPins* Controller::Pins(char port) const {
  return const_cast<Controller*>(this)->Pins(port);
}

int Controller::PortLatch(char port) const {
  const PortPins* pins = Pins(port);
  return pins ? pins->latch : 0;
}

int Controller::PortDirection(char port) const {
  const PortPins* pins = Pins(port);
  return pins ? pins->direction : 0;
}

void Controller::SetPortInputs(char port, int value) {
  switch (port) {
    case 'A':
      a_.inputs = value & 0xFF;
      break;
    case 'B':
      b_.inputs = value & ~kReadyBit & 0xFF;
      break;
    case 'C':
      c_.inputs = value & ~kHomeBit & 0xFF;
      break;
    case 'D':
      portDInputs_ = value & 15;
      break;
    default:
      break;
  }
}

int Controller::ReadPins(char port, Clock::time_point now) {
  switch (port) {
    case 'A':
      return a_.Read();
    case 'B': {
      PortPins pins = b_;
      pins.inputs |= chip_.Ready(now) ? kReadyBit : 0;
      return pins.Read();
    }
    case 'C': {
      PortPins pins = c_;
      pins.inputs |= chip_.AtHome(now) ? 0 : kHomeBit;
      return pins.Read();
    }
    case 'D':
      return portDInputs_;
    default:
      return 0;
  }
}

int Controller::ReadPort(char port, Clock::time_point now) {
  return port == 'S' ? adc_.PeekByte() : ReadPins(port, now);
}

void Controller::LinesChanged(Clock::time_point now) {
  adc_.SetHeldInReset((c_.Driven() & kAdcResetBit) != 0);
  chip_.ApplyLines(b_.Driven(), c_.Driven(), now);
}

void Controller::Write(char port, int value, Clock::time_point now) {
  if (port == 'S') {
    adc_.WriteControl(value, SecondsSinceOrigin(now));
    return;
  }
  Pins(port)->latch = value;
  if (port == 'A') {
    kelnet_.OnPortAWrite(value);
  } else {
    LinesChanged(now);
  }
}

std::string Controller::Execute(const std::string& line, Clock::time_point now) {
  const Command command = ParseCommand(line);
  switch (command.kind) {
    case CommandKind::Empty:
      return PromptText();
    case CommandKind::Error:
      return ErrorText(command.error);
    case CommandKind::Configure:
      Pins(command.port)->direction = static_cast<int>(command.value);
      LinesChanged(now);
      return PromptText();
    case CommandKind::Special:
      kelnet_.OnSpecialConfigure(static_cast<int>(command.value));
      return PromptText();
    case CommandKind::Write:
      Write(command.port, static_cast<int>(command.value) & 0xFF, now);
      return PromptText();
    case CommandKind::Read: {
      const int value = command.port == 'S' ? adc_.ReadByte() : ReadPins(command.port, now);
      return ValueText(command.port, value);
    }
    case CommandKind::Baud:
      // Answered at the old rate; the new one applies from the next line on.
      baud_ = static_cast<int>(command.value);
      return PromptText();
  }
  return ErrorText('1');
}

}  // namespace kelsim
