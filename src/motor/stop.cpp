// SPDX-License-Identifier: MIT
// MotorAbort and MotorStop: a jogging motor is stopped with 'Q', any other by holding its abort
// line low until the chip is ready again. Either way its position is no longer known.
#include "api/library_call.h"
#include "api/status.h"
#include "kel900.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr uint32_t kAbortReadyMs = 5000;

int32_t Fail(api::Failure failure) {
  api::StoreError(failure);
  return 0;
}

int32_t StopJog(int32_t motor) {
  // The three code-43 messages tell the ways an abort fails apart; this one is the jogging motor's.
  if (MotorCommand(motor, "Q") == 0 || gMotorTable.triggerEnable[motor] == 0) {
    return Fail(api::Failure::MotorAbortionFail);
  }
  gMotorTable.jogActive[motor] = 0;
  gMotorTable.position[motor] = UnknownPosition;
  return 1;
}

int32_t PulseAbortLine(int32_t motor) {
  if (WritePortC(PortCAtRest(motor)) == 0) return 0;
  if (gMotorTable.triggerEnable[motor] == 0) return Fail(api::Failure::MotorAbortFail);
  if (WritePortC(PortCAbortLow(motor)) == 0) return 0;
  const bool ready = WaitMotorReady(kAbortReadyMs);
  // Raised again whatever the wait gave.
  if (WritePortC(PortCAtRest(motor)) == 0) return 0;
  if (!ready) return Fail(api::Failure::MotorAbortReadyFail);
  gMotorTable.position[motor] = UnknownPosition;
  return 1;
}

}  // namespace
}  // namespace kel::motor

extern "C" {

int32_t KEL_API MotorAbort(int32_t motor) {
  const kel::api::LibraryCall call("MotorAbort");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (!AcceptMotorIndex(motor)) return 0;
  if (!QueryPortC()) return 0;  // the value is not used: only the controller's answer matters
  return gMotorTable.jogActive[motor] != 0 ? StopJog(motor) : PulseAbortLine(motor);
}

int32_t KEL_API MotorStop(int32_t motor) {
  const kel::api::LibraryCall call("MotorStop");
  if (kel::api::RefuseNestedCall()) return 0;
  return MotorAbort(motor);
}

}  // extern "C"
