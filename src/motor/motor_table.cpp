// SPDX-License-Identifier: MIT
#include "motor/motor_table.h"

#include "api/status.h"

namespace kel::motor {

bool AcceptMotorIndex(api::LibraryStatus& status, int32_t motor) {
  if (IsMotorIndex(motor)) return true;
  api::StoreError(status, api::Failure::DeviceValueOutOfRange);
  return false;
}

}  // namespace kel::motor
