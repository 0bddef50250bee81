// SPDX-License-Identifier: MIT
#include "device/analog_spi.h"

#include <cstdio>

#include "api/status.h"
#include "channel/command.h"
#include "kel900.h"

namespace kel::device {

channel::Outcome WriteControlByteFor(int32_t controlByte) {
  char command[channel::kNumberedCommandSize];
  std::snprintf(command, sizeof command, "PWS%d", static_cast<int>(controlByte));
  return channel::TransactFor(command, {});
}

int32_t WriteControlByte(int32_t controlByte) { return WriteControlByteFor(controlByte).result; }

channel::Reading ReadSpiByte() { return channel::ReadWith("PRS"); }

int32_t ReadResultBytes(int32_t* high, int32_t* low) {
  if (!ReadSpiByte().ok) return 1;
  const channel::Reading first = ReadSpiByte();
  if (!first.ok) return 2;
  const channel::Reading second = ReadSpiByte();
  if (!second.ok) return 3;
  *high = first.value;
  *low = second.value;
  return 0;
}

}  // namespace kel::device
