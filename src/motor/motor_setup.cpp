// SPDX-License-Identifier: MIT
// MotorInit, MotorReset, MotorGetHomeFlag, MotorGetReadyFlag: bringing the chip to a known state
// and reading its inputs.
#include <cstddef>

#include "api/status.h"
#include "motor/motor.h"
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

int32_t Send(channel::Channel& ch, const PortCommand& command) {
  return channel::SendWithNumber(ch, command.prefix, command.value);
}

template <std::size_t N>
bool SendAll(channel::Channel& ch, const PortCommand (&commands)[N]) {
  for (const PortCommand& command : commands) {
    if (Send(ch, command) == 0) return false;
  }
  return true;
}

void ResetAllEntries(MotorTable& table) {
  for (int m = 0; m < kMotorCount; ++m) {
    table.direction[m] = 1;
    table.position[m] = 0;
    table.triggerEnable[m] = 0;
    table.jogActive[m] = 0;  // stepCount is kept
  }
}

// The start of both flag queries: a cleared status, a valid index, and the motor selected on port
// C.
bool SelectMotorToRead(channel::Channel& ch, int32_t motor) {
  api::ClearStatus(ch.status);
  return AcceptMotorIndex(ch.status, motor) && WritePortC(ch, PortCAtRest(motor)) != 0;
}

}  // namespace

int32_t Init(channel::Channel& ch, MotorTable& table) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  api::ClearStatus(ch.status);
  if (Send(ch, kInitialLines) == 0) return 0;
  ResetAllEntries(table);
  if (!SendAll(ch, kStartSequence)) return 0;
  PauseMilliseconds(kResetHoldMs);
  return SendAll(ch, kReleaseSequence) ? 1 : 0;
}

int32_t Reset(channel::Channel& ch, MotorTable& table, int32_t motor) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  api::ClearStatus(ch.status);
  if (!AcceptMotorIndex(ch.status, motor)) return 0;
  if (!QueryPortC(ch)) return 0;  // the value read is not used
  if (WritePortC(ch, PortCAtRest(motor)) == 0) return 0;
  if (WritePortC(ch, PortCResetLow(motor)) == 0) return 0;
  PauseMilliseconds(kResetHoldMs);
  if (WritePortC(ch, PortCAtRest(motor)) == 0) return 0;
  table.jogActive[motor] = 0;
  table.direction[motor] = 1;
  table.position[motor] = 0;
  return 1;
}

int32_t HomeFlag(channel::Channel& ch, MotorTable& table, int32_t motor) {
  if (api::RefuseNestedCall(ch.status)) return -1;
  if (!SelectMotorToRead(ch, motor)) return -1;
  // A failed read tells nothing about the home input: nothing more is sent, the table is unchanged.
  const channel::Reading portC = ReadPortC(ch);
  if (!portC.ok) return -1;
  if (portC.value < 0 || portC.value > 255 || (portC.value & kHomeInput) != 0) return 0;
  table.position[motor] = 0;
  if (table.jogActive[motor] != 0 && Command(ch, table, motor, "Q") == 1)
    table.jogActive[motor] = 0;
  // A short abort pulse; whether the chip became ready in time is not reported.
  WritePortC(ch, PortCAbortLow(motor));
  WaitMotorReady(ch, kHomeAbortReadyMs);
  WritePortC(ch, PortCAtRest(motor));
  return 1;
}

int32_t ReadyFlag(channel::Channel& ch, int32_t motor) {
  if (api::RefuseNestedCall(ch.status)) return -1;
  if (!SelectMotorToRead(ch, motor)) return -1;
  const channel::Reading portB = ReadPortB(ch);
  if (!portB.ok) return -1;  // with the status of the failed read
  return (portB.value & kReadyFlag) != 0 ? 1 : 0;
}

}  // namespace kel::motor
