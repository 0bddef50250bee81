// SPDX-License-Identifier: MIT
// KelResetADC: holds the converter's line (port C bit 6) high for 200 ms.
#include "api/library_call.h"
#include "channel/command.h"
#include "channel/controller_lines.h"
#include "kel900.h"
#include "link/ticks.h"

namespace kel::device {
namespace {
constexpr uint32_t kResetHoldMs = 200;
}  // namespace
}  // namespace kel::device

extern "C" {

int32_t KEL_API KelResetADC(void) {
  const kel::api::LibraryCall call("KelResetADC");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel;
  // Port C as the motor set-up configures it, so that bit 6 is an output.
  namespace lines = channel::lines;
  if (channel::SendWithNumber("pcc", lines::kPortCDirections) == 0) return 0;
  // The converter's line high ("pwc92"), then low again ("pwc28"), with the motor chip's lines at
  // rest and motor 0 selected. Their results are not checked: the reset runs its course either way.
  channel::SendWithNumber("pwc", lines::kConverterLine | lines::PortCAtRest(0));
  link::SleepUntilPast(link::DeadlineAfter(device::kResetHoldMs));
  channel::SendWithNumber("pwc", lines::PortCAtRest(0));
  return 1;
}

}  // extern "C"
