// SPDX-License-Identifier: MIT
// MotorNumberStep, MotorSpeed, MotorDirection, MotorGo, MotorJog, MotorPowerOn, MotorPowerOff: one
// or two text commands each, through MotorCommand.
#include <cstdio>

#include "api/library_call.h"
#include "api/status.h"
#include "kel900.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"
#include "motor/speed_search.h"

namespace kel::motor {
namespace {

// A letter, a blank and a signed 32-bit decimal, with the NUL.
constexpr int kMotionCommandSize = 16;

int32_t SendLetterAndNumber(int32_t motor, char letter, int32_t number) {
  char command[kMotionCommandSize];
  std::snprintf(command, sizeof command, "%c %d", letter, static_cast<int>(number));
  return MotorCommand(motor, command);
}

}  // namespace
}  // namespace kel::motor

extern "C" {

int32_t KEL_API MotorNumberStep(int32_t motor, int32_t steps) {
  const kel::api::LibraryCall call("MotorNumberStep");
  if (kel::api::RefuseNestedCall()) return 0;
  return kel::motor::SendLetterAndNumber(motor, 'N', steps);
}

int32_t KEL_API MotorSpeed(int32_t motor, double speed, int32_t divisor, double factor) {
  const kel::api::LibraryCall call("MotorSpeed");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (!AcceptMotorIndex(motor)) return 0;
  const SpeedSetting setting = PlanSpeed(speed, divisor, factor);
  if (!setting.inRange) {
    kel::api::StoreError(kel::api::Failure::SpeedOutOfRange);
    return 0;
  }
  if (setting.sendsSecondRate) {
    // The chip keeps the prescale of an earlier call, and the rates assume a prescale of 1: a motor
    // last given another one gets "F 1" first.
    const int32_t prescale = gMotorTable.prescale[motor];
    if (prescale != 0 && prescale != 1 && SendLetterAndNumber(motor, 'F', 1) == 0) return 0;
    if (SendLetterAndNumber(motor, 'R', setting.rate) == 0) return 0;
    if (SendLetterAndNumber(motor, 'S', setting.secondRate) == 0) return 0;
  } else {
    if (SendLetterAndNumber(motor, 'F', setting.prescale) == 0) return 0;
    if (SendLetterAndNumber(motor, 'R', setting.rate) == 0) return 0;
  }
  MotorSettleWait();
  return 1;
}

int32_t KEL_API MotorDirection(int32_t motor, int32_t direction) {
  const kel::api::LibraryCall call("MotorDirection");
  if (kel::api::RefuseNestedCall()) return 0;
  return MotorCommand(motor, direction == 1 ? "+" : "-");
}

int32_t KEL_API MotorGo(int32_t motor) {
  const kel::api::LibraryCall call("MotorGo");
  if (kel::api::RefuseNestedCall()) return 0;
  return MotorCommand(motor, "G");
}
int32_t KEL_API MotorJog(int32_t motor) {
  const kel::api::LibraryCall call("MotorJog");
  if (kel::api::RefuseNestedCall()) return 0;
  return MotorCommand(motor, "J");
}
int32_t KEL_API MotorPowerOn(int32_t motor) {
  const kel::api::LibraryCall call("MotorPowerOn");
  if (kel::api::RefuseNestedCall()) return 0;
  return MotorCommand(motor, "B");
}
int32_t KEL_API MotorPowerOff(int32_t motor) {
  const kel::api::LibraryCall call("MotorPowerOff");
  if (kel::api::RefuseNestedCall()) return 0;
  return MotorCommand(motor, "C");
}

}  // extern "C"
