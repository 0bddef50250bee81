// MotorInit, MotorReset, MotorGetHomeFlag, MotorGetReadyFlag: bringing the chip to a known state and
// reading its inputs.
#include <cstddef>

#include "api/status.h"
#include "kel900.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr uint32_t kResetHoldMs = 100;
constexpr uint32_t kHomeAbortReadyMs = 100;

// Motor 3 selected with its abort line and the trigger-mask latch low.
constexpr char kInitialLines[] = "pwc15";
// Disable all four triggers (mask 15 latched while bit 7 is high), configure both ports, then hold
// every motor's reset and abort lines low in turn.
constexpr const char* kStartSequence[] = {"pwb15", "pcb127", "pwc156", "pcc223",
                                          "pwc8",  "pwc9",   "pwc10",  "pwc11"};
// Abort lines high again, one motor after the other; the last leaves motor 3's reset line low until
// the next port C write.
constexpr const char* kReleaseSequence[] = {"pwc24", "pwc25", "pwc26", "pwc27"};

template <std::size_t N>
bool SendAll(const char* const (&commands)[N]) {
  for (const char* command : commands) {
    if (KelCommand(command) == 0) return false;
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

// The start of both flag queries: a cleared status, a valid index, and the motor selected on port C.
bool SelectMotorToRead(int32_t motor) {
  api::ClearStatus();
  return AcceptMotorIndex(motor) && WritePortC(PortCAtRest(motor)) != 0;
}

}  // namespace
}  // namespace kel::motor

extern "C" {

int32_t KEL_API MotorInit(void) {
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (KelCommand(kInitialLines) == 0) return 0;
  ResetAllEntries();
  if (!SendAll(kStartSequence)) return 0;
  PauseMilliseconds(kResetHoldMs);
  return SendAll(kReleaseSequence) ? 1 : 0;
}

int32_t KEL_API MotorReset(int32_t motor) {
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (!AcceptMotorIndex(motor)) return 0;
  if (ReadPortC() == 0) return 0;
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
  using namespace kel::motor;
  if (!SelectMotorToRead(motor)) return -1;
  ReadPortC();  // a failed read leaves the last value, which then decides
  const int32_t lines = kel::api::gStatus.lastValue;
  if (lines < 0 || lines > 255 || (lines & kHomeInput) != 0) return 0;
  gMotorTable.position[motor] = 0;
  if (gMotorTable.jogActive[motor] != 0 && MotorCommand(motor, "Q") == 1) gMotorTable.jogActive[motor] = 0;
  // A short abort pulse; whether the chip became ready in time is not reported.
  WritePortC(PortCAbortLow(motor));
  WaitMotorReady(kHomeAbortReadyMs);
  WritePortC(PortCAtRest(motor));
  return 1;
}

int32_t KEL_API MotorGetReadyFlag(int32_t motor) {
  using namespace kel::motor;
  if (!SelectMotorToRead(motor)) return -1;
  ReadPortB();  // a failed read leaves the last value, which then decides
  return (kel::api::gStatus.lastValue & kReadyFlag) != 0 ? 1 : 0;
}

}  // extern "C"
