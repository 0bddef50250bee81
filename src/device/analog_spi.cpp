// SPDX-License-Identifier: MIT
#include "device/analog_spi.h"

#include <cstdio>

#include "api/status.h"
#include "channel/command.h"

namespace kel::device {

channel::Outcome WriteControlByteFor(channel::Channel& ch, int32_t controlByte) {
  char command[channel::kNumberedCommandSize];
  std::snprintf(command, sizeof command, "PWS%d", static_cast<int>(controlByte));
  return channel::TransactFor(ch, command, {});
}

int32_t WriteControlByte(channel::Channel& ch, int32_t controlByte) {
  return WriteControlByteFor(ch, controlByte).result;
}

channel::Reading ReadSpiByte(channel::Channel& ch) { return channel::ReadWith(ch, "PRS"); }

int32_t ReadResultBytes(channel::Channel& ch, int32_t* high, int32_t* low) {
  if (!ReadSpiByte(ch).ok) return 1;
  const channel::Reading first = ReadSpiByte(ch);
  if (!first.ok) return 2;
  const channel::Reading second = ReadSpiByte(ch);
  if (!second.ok) return 3;
  *high = first.value;
  *low = second.value;
  return 0;
}

}  // namespace kel::device
