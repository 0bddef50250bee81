// SPDX-License-Identifier: MIT
// Plain POSIX termios: none, odd and even; mark and space are refused.
#include "transport/serial/posix/parity_flags.h"

namespace kel::transport::serial {

tcflag_t ParityFlagMask() { return PARENB | PARODD; }

bool ParityFlagsFor(uint8_t parity, tcflag_t* flags) {
  switch (parity) {
    case 1:
      *flags = PARENB | PARODD;
      return true;
    case 2:
      *flags = PARENB;
      return true;
    case 3:
    case 4:
      *flags = 0;
      return false;
    default:
      *flags = 0;
      return true;
  }
}

}  // namespace kel::transport::serial
