// SPDX-License-Identifier: MIT
// The termios flags of a parity setting. Mark and space parity need CMSPAR, which not every system
// has; the build picks the file that matches.
#pragma once
#include <termios.h>

#include <cstdint>

namespace kel::transport::serial {

// Every c_cflag bit that a parity setting may set.
tcflag_t ParityFlagMask();
// The flags for `parity` (0 none, 1 odd, 2 even, 3 mark, 4 space). False when the system has none.
bool ParityFlagsFor(uint8_t parity, tcflag_t* flags);

}  // namespace kel::transport::serial
