// SPDX-License-Identifier: MIT
#include "motor/motor_table.h"

#include "api/status.h"

namespace kel::motor {

bool AcceptMotorIndex(int32_t motor) {
  if (IsMotorIndex(motor)) return true;
  api::StoreError(api::Failure::DeviceValueOutOfRange);
  return false;
}

}  // namespace kel::motor
