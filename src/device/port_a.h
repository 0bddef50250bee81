// SPDX-License-Identifier: MIT
// Port A as the application's digital port.
#pragma once
#include <cstdint>

namespace kel::device {

struct PortAState {
  // Set bits are the lines last configured as outputs; IOPortRead clears them from its reading.
  // Kept for the controller's life, across closing and reopening the port; none at load.
  int32_t directionMask = 0;
};

}  // namespace kel::device
