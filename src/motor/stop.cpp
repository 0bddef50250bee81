// SPDX-License-Identifier: MIT
// MotorAbort and MotorStop: a jogging motor is stopped with 'Q', any other by holding its abort
// line low until the chip is ready again. Either way its position is no longer known.
#include "api/status.h"
#include "motor/motor.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr uint32_t kAbortReadyMs = 5000;

int32_t Fail(channel::Channel& ch, api::Failure failure) {
  api::StoreError(ch.status, failure);
  return 0;
}

int32_t StopJog(channel::Channel& ch, MotorTable& table, int32_t motor) {
  // The three code-43 messages tell the ways an abort fails apart; this one is the jogging motor's.
  if (Command(ch, table, motor, "Q") == 0 || table.triggerEnable[motor] == 0) {
    return Fail(ch, api::Failure::MotorAbortionFail);
  }
  table.jogActive[motor] = 0;
  table.position[motor] = UnknownPosition;
  return 1;
}

int32_t PulseAbortLine(channel::Channel& ch, MotorTable& table, int32_t motor) {
  if (WritePortC(ch, PortCAtRest(motor)) == 0) return 0;
  if (table.triggerEnable[motor] == 0) return Fail(ch, api::Failure::MotorAbortFail);
  if (WritePortC(ch, PortCAbortLow(motor)) == 0) return 0;
  const bool ready = WaitMotorReady(ch, kAbortReadyMs);
  // Raised again whatever the wait gave.
  if (WritePortC(ch, PortCAtRest(motor)) == 0) return 0;
  if (!ready) return Fail(ch, api::Failure::MotorAbortReadyFail);
  table.position[motor] = UnknownPosition;
  return 1;
}

}  // namespace

int32_t Abort(channel::Channel& ch, MotorTable& table, int32_t motor) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  api::ClearStatus(ch.status);
  if (!AcceptMotorIndex(ch.status, motor)) return 0;
  if (!QueryPortC(ch)) return 0;  // the value is not used: only the controller's answer matters
  return table.jogActive[motor] != 0 ? StopJog(ch, table, motor) : PulseAbortLine(ch, table, motor);
}

}  // namespace kel::motor
