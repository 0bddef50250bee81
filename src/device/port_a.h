// SPDX-License-Identifier: MIT
// Port A as the application's digital port.
#pragma once
#include <cstdint>

namespace kel::device {

// Set bits are the lines last configured as outputs; IOPortRead clears them from its reading. Kept
// for the whole process, across closing and reopening the port.
extern int32_t portADirectionMask;

// No lines configured as outputs, as at load.
void ResetPortAToLoad();

}  // namespace kel::device
