// SPDX-License-Identifier: MIT
// MotorTrigger, MotorPause, MotorContinue, MotorGetTrigMask: the four motors' trigger enables,
// latched into the chip as an inverted mask on port B with a pulse of port C bit 7.
#include "api/library_call.h"
#include "api/status.h"
#include "kel900.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr uint32_t kLatchPulseMs = 100;

int32_t FlagOf(int32_t enable) { return enable != 0 ? 1 : 0; }

// Sends the current enables of the table again, after one motor's was changed.
int32_t SendTableEnables() {
  const int32_t* e = gMotorTable.triggerEnable;
  return MotorTrigger(e[0], e[1], e[2], e[3]);
}

int32_t SetEnableAndSend(int32_t motor, int32_t enable) {
  if (!AcceptMotorIndex(motor)) return 0;
  // Kept even when the chip does not take the new mask.
  gMotorTable.triggerEnable[motor] = enable;
  return SendTableEnables();
}

}  // namespace
}  // namespace kel::motor

extern "C" {

int32_t KEL_API MotorTrigger(int32_t enable0, int32_t enable1, int32_t enable2, int32_t enable3) {
  const kel::api::LibraryCall call("MotorTrigger");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel::motor;
  const int32_t enables[kMotorCount] = {enable0, enable1, enable2, enable3};
  int32_t disabledMask = 0;
  for (int m = 0; m < kMotorCount; ++m) {
    if (enables[m] == 0) disabledMask |= 1 << m;
  }
  if (WritePortB(disabledMask) == 0) return 0;
  const kel::channel::Reading portC = ReadPortC();
  if (!portC.ok) return 0;
  // The latch pulse keeps whichever motor is selected.
  const int32_t select = portC.value & kel::channel::lines::kMotorSelect;
  if (WritePortC(kel::channel::lines::kTriggerMaskLatch | PortCAtRest(select)) == 0) return 0;
  PauseMilliseconds(kLatchPulseMs);
  if (WritePortC(PortCAtRest(select)) == 0) return 0;
  for (int m = 0; m < kMotorCount; ++m) gMotorTable.triggerEnable[m] = FlagOf(enables[m]);
  return 1;
}

int32_t KEL_API MotorPause(int32_t motor) {
  const kel::api::LibraryCall call("MotorPause");
  if (kel::api::RefuseNestedCall()) return 0;
  return kel::motor::SetEnableAndSend(motor, 0);
}

int32_t KEL_API MotorContinue(int32_t motor) {
  const kel::api::LibraryCall call("MotorContinue");
  if (kel::api::RefuseNestedCall()) return 0;
  return kel::motor::SetEnableAndSend(motor, 1);
}

int32_t KEL_API MotorGetTrigMask(void) {
  const kel::api::LibraryCall call("MotorGetTrigMask");
  using namespace kel::motor;
  int32_t mask = 0;
  for (int m = 0; m < kMotorCount; ++m) {
    if (gMotorTable.triggerEnable[m] != 0) mask |= 1 << m;
  }
  return mask;
}

}  // extern "C"
