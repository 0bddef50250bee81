// SPDX-License-Identifier: MIT
// The converter's side of a conversion: the control byte written to the SPI port and the result
// bytes read back, each one transaction.
#pragma once
#include <cstdint>

#include "channel/command.h"

namespace kel::device {

// "PWS<controlByte>": the transaction's result, and its whole outcome.
int32_t WriteControlByte(channel::Channel& ch, int32_t controlByte);
channel::Outcome WriteControlByteFor(channel::Channel& ch, int32_t controlByte);
// "PRS": the transaction's result; the byte read is then the status's last value.
channel::Reading ReadSpiByte(channel::Channel& ch);

// The three reads of a 10- or 12-bit conversion: the first is a dummy, the second gives `high`, the
// third `low`. Returns 0 when all three succeeded, else the position (1, 2 or 3) of the read that
// failed; nothing is read after a failure.
int32_t ReadResultBytes(channel::Channel& ch, int32_t* high, int32_t* low);

}  // namespace kel::device
