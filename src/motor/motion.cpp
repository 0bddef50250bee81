// SPDX-License-Identifier: MIT
// MotorNumberStep, MotorSpeed, MotorDirection, MotorGo, MotorJog, MotorPowerOn, MotorPowerOff: one
// or two text commands each, through MotorCommand.
#include <cstdio>

#include "api/status.h"
#include "motor/motor.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"
#include "motor/speed_search.h"

namespace kel::motor {
namespace {

// A letter, a blank and a signed 32-bit decimal, with the NUL.
constexpr int kMotionCommandSize = 16;

int32_t SendLetterAndNumber(channel::Channel& ch, MotorTable& table, int32_t motor, char letter,
                            int32_t number) {
  char command[kMotionCommandSize];
  std::snprintf(command, sizeof command, "%c %d", letter, static_cast<int>(number));
  return Command(ch, table, motor, command);
}

}  // namespace

int32_t NumberStep(channel::Channel& ch, MotorTable& table, int32_t motor, int32_t steps) {
  return SendLetterAndNumber(ch, table, motor, 'N', steps);
}

int32_t Speed(channel::Channel& ch, MotorTable& table, int32_t motor, double speed, int32_t divisor,
              double factor) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  api::ClearStatus(ch.status);
  if (!AcceptMotorIndex(ch.status, motor)) return 0;
  const SpeedSetting setting = PlanSpeed(speed, divisor, factor);
  if (!setting.inRange) {
    api::StoreError(ch.status, api::Failure::SpeedOutOfRange);
    return 0;
  }
  if (setting.sendsSecondRate) {
    // The chip keeps the prescale of an earlier call, and the rates assume a prescale of 1: a motor
    // last given another one gets "F 1" first.
    const int32_t prescale = table.prescale[motor];
    if (prescale != 0 && prescale != 1 && SendLetterAndNumber(ch, table, motor, 'F', 1) == 0)
      return 0;
    if (SendLetterAndNumber(ch, table, motor, 'R', setting.rate) == 0) return 0;
    if (SendLetterAndNumber(ch, table, motor, 'S', setting.secondRate) == 0) return 0;
  } else {
    if (SendLetterAndNumber(ch, table, motor, 'F', setting.prescale) == 0) return 0;
    if (SendLetterAndNumber(ch, table, motor, 'R', setting.rate) == 0) return 0;
  }
  MotorSettleWait();
  return 1;
}

// These go through Command, which refuses a nested call before anything else.
int32_t Direction(channel::Channel& ch, MotorTable& table, int32_t motor, int32_t direction) {
  return Command(ch, table, motor, direction == 1 ? "+" : "-");
}

int32_t Go(channel::Channel& ch, MotorTable& table, int32_t motor) {
  return Command(ch, table, motor, "G");
}
int32_t Jog(channel::Channel& ch, MotorTable& table, int32_t motor) {
  return Command(ch, table, motor, "J");
}
int32_t PowerOn(channel::Channel& ch, MotorTable& table, int32_t motor) {
  return Command(ch, table, motor, "B");
}
int32_t PowerOff(channel::Channel& ch, MotorTable& table, int32_t motor) {
  return Command(ch, table, motor, "C");
}

}  // namespace kel::motor
