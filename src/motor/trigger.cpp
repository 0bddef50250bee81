// SPDX-License-Identifier: MIT
// MotorTrigger, MotorPause, MotorContinue, MotorGetTrigMask: the four motors' trigger enables,
// latched into the chip as an inverted mask on port B with a pulse of port C bit 7.
#include "api/status.h"
#include "motor/motor.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr uint32_t kLatchPulseMs = 100;

int32_t FlagOf(int32_t enable) { return enable != 0 ? 1 : 0; }

// Sends the current enables of the table again, after one motor's was changed.
int32_t SendTableEnables(channel::Channel& ch, MotorTable& table) {
  const int32_t* e = table.triggerEnable;
  return Trigger(ch, table, e[0], e[1], e[2], e[3]);
}

int32_t SetEnableAndSend(channel::Channel& ch, MotorTable& table, int32_t motor, int32_t enable) {
  if (!AcceptMotorIndex(ch.status, motor)) return 0;
  // Kept even when the chip does not take the new mask.
  table.triggerEnable[motor] = enable;
  return SendTableEnables(ch, table);
}

}  // namespace

int32_t Trigger(channel::Channel& ch, MotorTable& table, int32_t enable0, int32_t enable1,
                int32_t enable2, int32_t enable3) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  const int32_t enables[kMotorCount] = {enable0, enable1, enable2, enable3};
  int32_t disabledMask = 0;
  for (int m = 0; m < kMotorCount; ++m) {
    if (enables[m] == 0) disabledMask |= 1 << m;
  }
  if (WritePortB(ch, disabledMask) == 0) return 0;
  const channel::Reading portC = ReadPortC(ch);
  if (!portC.ok) return 0;
  // The latch pulse keeps whichever motor is selected.
  const int32_t select = portC.value & channel::lines::kMotorSelect;
  if (WritePortC(ch, channel::lines::kTriggerMaskLatch | PortCAtRest(select)) == 0) return 0;
  PauseMilliseconds(kLatchPulseMs);
  if (WritePortC(ch, PortCAtRest(select)) == 0) return 0;
  for (int m = 0; m < kMotorCount; ++m) table.triggerEnable[m] = FlagOf(enables[m]);
  return 1;
}

int32_t Pause(channel::Channel& ch, MotorTable& table, int32_t motor) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  return SetEnableAndSend(ch, table, motor, 0);
}

int32_t Continue(channel::Channel& ch, MotorTable& table, int32_t motor) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  return SetEnableAndSend(ch, table, motor, 1);
}

int32_t TriggerMask(const MotorTable& table) {
  int32_t mask = 0;
  for (int m = 0; m < kMotorCount; ++m) {
    if (table.triggerEnable[m] != 0) mask |= 1 << m;
  }
  return mask;
}

}  // namespace kel::motor
