// SPDX-License-Identifier: MIT
// KelResetADC: holds the converter's line (port C bit 6) high for 200 ms.
#include "api/status.h"
#include "channel/command.h"
#include "channel/controller_lines.h"
#include "device/device.h"
#include "link/ticks.h"

namespace kel::device {
namespace {
constexpr uint32_t kResetHoldMs = 200;
}  // namespace

int32_t ResetAdc(channel::Channel& ch) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  // Port C as the motor set-up configures it, so that bit 6 is an output.
  namespace lines = channel::lines;
  if (channel::SendWithNumber(ch, "pcc", lines::kPortCDirections) == 0) return 0;
  // The converter's line high ("pwc92"), then low again ("pwc28"), with the motor chip's lines at
  // rest and motor 0 selected. Their results are not checked: the reset runs its course either way.
  channel::SendWithNumber(ch, "pwc", lines::kConverterLine | lines::PortCAtRest(0));
  link::SleepUntilPast(link::DeadlineAfter(kResetHoldMs));
  channel::SendWithNumber(ch, "pwc", lines::PortCAtRest(0));
  return 1;
}

}  // namespace kel::device
