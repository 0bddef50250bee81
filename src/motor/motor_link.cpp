// SPDX-License-Identifier: MIT
#include "motor/motor_link.h"

#include "api/status.h"
#include "channel/command.h"
#include "kel900.h"
#include "link/ticks.h"

namespace kel::motor {
namespace {

constexpr uint32_t kSettleMs = 300;
bool ReadyFlagShown(const channel::Reading& portB) {
  return portB.ok && (portB.value & kReadyFlag) != 0;
}

// The chip has taken the byte once it drops its ready flag; a failed read or a value outside a byte
// is no answer.
bool ByteTaken(const channel::Reading& portB) {
  return portB.ok && portB.value >= 0 && portB.value <= 127;
}

}  // namespace

int32_t WritePortB(int32_t value) { return channel::SendWithNumber("pwb", value); }
int32_t WritePortC(int32_t value) { return channel::SendWithNumber("pwc", value); }
channel::Reading ReadPortB() { return channel::ReadWith("prb"); }
channel::Reading ReadPortC() { return channel::ReadWith("prc"); }
bool QueryPortC() { return channel::Transact("prc") != 0; }

bool WaitMotorReady(uint32_t limitMs) {
  const uint32_t deadline = link::DeadlineAfter(limitMs);
  uint32_t began;
  do {
    began = link::Now();
    if (ReadyFlagShown(ReadPortB())) break;
  } while (!link::IsPast(began, deadline));
  return !link::IsPast(began, deadline);
}

int32_t HandshakeMotorByte(int32_t motor) {
  if (!WaitMotorReady(kReadyBeforeByteMs)) {
    api::StoreError(api::Failure::ChipNotReadyBeforeStrobe);
    return 0;
  }
  WritePortC(PortCAtRest(motor));
  WritePortC(PortCStrobeLow(motor));
  // Unlike the ready poll, the tick is read after each read, so a late answer counts as none.
  const uint32_t deadline = link::DeadlineAfter(kAcknowledgeMs);
  uint32_t answered;
  do {
    const channel::Reading portB = ReadPortB();
    answered = link::Now();
    if (ByteTaken(portB)) break;
  } while (!link::IsPast(answered, deadline));
  if (link::IsPast(answered, deadline)) {
    api::StoreError(api::Failure::CannotWriteToChip);
    return 0;
  }
  WritePortC(PortCAtRest(motor));
  return 1;
}

void PauseMilliseconds(uint32_t milliseconds) {
  link::SleepUntilPast(link::DeadlineAfter(milliseconds));
}

void MotorSettleWait() { PauseMilliseconds(kSettleMs); }

}  // namespace kel::motor
