#include "device/analog_spi.h"

#include "api/status.h"
#include "channel/command.h"
#include "kel900.h"

namespace kel::device {

int32_t WriteControlByte(int32_t controlByte) { return channel::SendWithNumber("PWS", controlByte); }

int32_t ReadSpiByte() { return KelCommand("PRS"); }

int32_t ReadResultBytes(int32_t* high, int32_t* low) {
  if (ReadSpiByte() == 0) return 1;
  if (ReadSpiByte() == 0) return 2;
  *high = api::gStatus.lastValue;
  if (ReadSpiByte() == 0) return 3;
  *low = api::gStatus.lastValue;
  return 0;
}

}  // namespace kel::device
