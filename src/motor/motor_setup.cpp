// SPDX-License-Identifier: MIT
// MotorInit, MotorReset, MotorGetHomeFlag, MotorGetReadyFlag: bringing the chip to a known state
// and reading its inputs.
#include <cstddef>

#include "api/library_call.h"
#include "api/status.h"
#include "kel900.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr uint32_t kResetHoldMs = 100;
constexpr uint32_t kHomeAbortReadyMs = 100;

namespace lines = channel::lines;

struct PortCommand {
  const char* prefix;  // "pwb", "pcb", "pwc", "pcc"
  int32_t value;
};

// Motor 3 selected, reset line and strobe high, abort line and trigger-mask latch low ("pwc15").
constexpr PortCommand kInitialLines = {"pwc", lines::kResetHigh | lines::kStrobeHigh | 3};
// Disable all four triggers (the mask latched while the latch line is high), configure both ports,
// then hold every motor's reset and abort lines low in turn: "pwb15", "pcb127", "pwc156", "pcc223",
// "pwc8" to "pwc11".
constexpr PortCommand kStartSequence[] = {
    {"pwb", lines::kAllTriggersDisabled},
    {"pcb", lines::kPortBDirections},
    {"pwc", lines::kTriggerMaskLatch | lines::PortCAtRest(0)},
    {"pcc", lines::kPortCDirections},
    {"pwc", lines::kStrobeHigh | 0},
    {"pwc", lines::kStrobeHigh | 1},
    {"pwc", lines::kStrobeHigh | 2},
    {"pwc", lines::kStrobeHigh | 3},
};
// Abort lines high again, one motor after the other ("pwc24" to "pwc27"); the last leaves motor 3's
// reset line low until the next port C write.
constexpr PortCommand kReleaseSequence[] = {
    {"pwc", lines::PortCResetLow(0)},
    {"pwc", lines::PortCResetLow(1)},
    {"pwc", lines::PortCResetLow(2)},
    {"pwc", lines::PortCResetLow(3)},
};
static_assert(kInitialLines.value == 15 && kStartSequence[2].value == 156 &&
              kReleaseSequence[0].value == 24);

int32_t Send(const PortCommand& command) {
  return channel::SendWithNumber(command.prefix, command.value);
}

template <std::size_t N>
bool SendAll(const PortCommand (&commands)[N]) {
  for (const PortCommand& command : commands) {
    if (Send(command) == 0) return false;
  }
  return true;
}

void ResetAllEntries() {
  for (int m = 0; m < kMotorCount; ++m) {
    gMotorTable.direction[m] = 1;
    gMotorTable.position[m] = 0;
    gMotorTable.triggerEnable[m] = 0;
    gMotorTable.jogActive[m] = 0;  // stepCount is kept
  }
}

// The start of both flag queries: a cleared status, a valid index, and the motor selected on port
// C.
bool SelectMotorToRead(int32_t motor) {
  api::ClearStatus();
  return AcceptMotorIndex(motor) && WritePortC(PortCAtRest(motor)) != 0;
}

}  // namespace
}  // namespace kel::motor

extern "C" {

int32_t KEL_API MotorInit(void) {
  const kel::api::LibraryCall call("MotorInit");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (Send(kInitialLines) == 0) return 0;
  ResetAllEntries();
  if (!SendAll(kStartSequence)) return 0;
  PauseMilliseconds(kResetHoldMs);
  return SendAll(kReleaseSequence) ? 1 : 0;
}

int32_t KEL_API MotorReset(int32_t motor) {
  const kel::api::LibraryCall call("MotorReset");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (!AcceptMotorIndex(motor)) return 0;
  if (!QueryPortC()) return 0;  // the value read is not used
  if (WritePortC(PortCAtRest(motor)) == 0) return 0;
  if (WritePortC(PortCResetLow(motor)) == 0) return 0;
  PauseMilliseconds(kResetHoldMs);
  if (WritePortC(PortCAtRest(motor)) == 0) return 0;
  gMotorTable.jogActive[motor] = 0;
  gMotorTable.direction[motor] = 1;
  gMotorTable.position[motor] = 0;
  return 1;
}

int32_t KEL_API MotorGetHomeFlag(int32_t motor) {
  const kel::api::LibraryCall call("MotorGetHomeFlag");
  if (kel::api::RefuseNestedCall()) return -1;
  using namespace kel::motor;
  if (!SelectMotorToRead(motor)) return -1;
  // A failed read tells nothing about the home input: nothing more is sent, the table is unchanged.
  const kel::channel::Reading portC = ReadPortC();
  if (!portC.ok) return -1;
  if (portC.value < 0 || portC.value > 255 || (portC.value & kHomeInput) != 0) return 0;
  gMotorTable.position[motor] = 0;
  if (gMotorTable.jogActive[motor] != 0 && MotorCommand(motor, "Q") == 1)
    gMotorTable.jogActive[motor] = 0;
  // A short abort pulse; whether the chip became ready in time is not reported.
  WritePortC(PortCAbortLow(motor));
  WaitMotorReady(kHomeAbortReadyMs);
  WritePortC(PortCAtRest(motor));
  return 1;
}

int32_t KEL_API MotorGetReadyFlag(int32_t motor) {
  const kel::api::LibraryCall call("MotorGetReadyFlag");
  if (kel::api::RefuseNestedCall()) return -1;
  using namespace kel::motor;
  if (!SelectMotorToRead(motor)) return -1;
  const kel::channel::Reading portB = ReadPortB();
  if (!portB.ok) return -1;  // with the status of the failed read
  return (portB.value & kReadyFlag) != 0 ? 1 : 0;
}

}  // extern "C"
