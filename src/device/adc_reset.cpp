// KelResetADC: holds the converter's line (port C bit 6) high for 200 ms.
#include "kel900.h"
#include "link/ticks.h"

namespace kel::device {
namespace {
constexpr uint32_t kResetHoldMs = 200;
}  // namespace
}  // namespace kel::device

extern "C" {

int32_t KEL_API KelResetADC(void) {
  using namespace kel;
  // Port C as the motor set-up configures it, so that bit 6 is an output.
  if (KelCommand("pcc223") == 0) return 0;
  // 92: bit 6 high, with the motor chip's lines 2, 3 and 4 high and 0, 1, 5, 7 low; 28: bit 6 low.
  // Their results are not checked: the reset runs its course either way.
  KelCommand("pwc92");
  link::SleepUntilPast(link::DeadlineAfter(device::kResetHoldMs));
  KelCommand("pwc28");
  return 1;
}

}  // extern "C"
