// SPDX-License-Identifier: MIT
#include "motor/motor_table.h"

#include "api/status.h"

namespace kel::motor {

namespace {
constexpr MotorTable kMotorTableAtLoad = {
    {1, 1, 1, 1}, {UnknownPosition, UnknownPosition, UnknownPosition, UnknownPosition},
    {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0},
};
}  // namespace

MotorTable gMotorTable = kMotorTableAtLoad;

void ResetMotorTableToLoad() { gMotorTable = kMotorTableAtLoad; }

bool AcceptMotorIndex(int32_t motor) {
  if (IsMotorIndex(motor)) return true;
  api::StoreError(api::Failure::DeviceValueOutOfRange);
  return false;
}

}  // namespace kel::motor
