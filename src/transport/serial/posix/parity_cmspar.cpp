// SPDX-License-Identifier: MIT
// Systems with CMSPAR (Linux): all five parities.
#include "transport/serial/posix/parity_flags.h"

namespace kel::transport::serial {

tcflag_t ParityFlagMask() { return PARENB | PARODD | CMSPAR; }

bool ParityFlagsFor(uint8_t parity, tcflag_t* flags) {
  switch (parity) {
    case 1:
      *flags = PARENB | PARODD;
      return true;
    case 2:
      *flags = PARENB;
      return true;
    case 3:
      *flags = PARENB | PARODD | CMSPAR;
      return true;
    case 4:
      *flags = PARENB | CMSPAR;
      return true;
    default:
      *flags = 0;
      return true;
  }
}

}  // namespace kel::transport::serial
