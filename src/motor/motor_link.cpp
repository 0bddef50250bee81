// SPDX-License-Identifier: MIT
#include "motor/motor_link.h"

#include "api/status.h"
#include "channel/command.h"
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

int32_t WritePortB(channel::Channel& ch, int32_t value) {
  return channel::SendWithNumber(ch, "pwb", value);
}
int32_t WritePortC(channel::Channel& ch, int32_t value) {
  return channel::SendWithNumber(ch, "pwc", value);
}
channel::Reading ReadPortB(channel::Channel& ch) { return channel::ReadWith(ch, "prb"); }
channel::Reading ReadPortC(channel::Channel& ch) { return channel::ReadWith(ch, "prc"); }
bool QueryPortC(channel::Channel& ch) { return channel::Transact(ch, "prc") != 0; }

bool WaitMotorReady(channel::Channel& ch, uint32_t limitMs) {
  const uint32_t deadline = link::DeadlineAfter(limitMs);
  uint32_t began;
  do {
    began = link::Now();
    if (ReadyFlagShown(ReadPortB(ch))) break;
  } while (!link::IsPast(began, deadline));
  return !link::IsPast(began, deadline);
}

int32_t HandshakeMotorByte(channel::Channel& ch, int32_t motor) {
  if (!WaitMotorReady(ch, kReadyBeforeByteMs)) {
    api::StoreError(ch.status, api::Failure::ChipNotReadyBeforeStrobe);
    return 0;
  }
  WritePortC(ch, PortCAtRest(motor));
  WritePortC(ch, PortCStrobeLow(motor));
  // Unlike the ready poll, the tick is read after each read, so a late answer counts as none.
  const uint32_t deadline = link::DeadlineAfter(kAcknowledgeMs);
  uint32_t answered;
  do {
    const channel::Reading portB = ReadPortB(ch);
    answered = link::Now();
    if (ByteTaken(portB)) break;
  } while (!link::IsPast(answered, deadline));
  if (link::IsPast(answered, deadline)) {
    api::StoreError(ch.status, api::Failure::CannotWriteToChip);
    return 0;
  }
  WritePortC(ch, PortCAtRest(motor));
  return 1;
}

void PauseMilliseconds(uint32_t milliseconds) {
  link::SleepUntilPast(link::DeadlineAfter(milliseconds));
}

void MotorSettleWait() { PauseMilliseconds(kSettleMs); }

}  // namespace kel::motor
