#include "motor/motor_link.h"

#include "api/status.h"
#include "channel/command.h"
#include "kel900.h"
#include "link/ticks.h"

namespace kel::motor {
namespace {

constexpr uint32_t kSettleMs = 300;
bool ReadyFlagShown() { return (api::gStatus.lastValue & kReadyFlag) != 0; }

// The chip has taken the byte once it drops its ready flag; a value outside a byte is no answer.
bool ByteTaken() { return api::gStatus.lastValue >= 0 && api::gStatus.lastValue <= 127; }

}  // namespace

int32_t WritePortB(int32_t value) { return channel::SendWithNumber("pwb", value); }
int32_t WritePortC(int32_t value) { return channel::SendWithNumber("pwc", value); }
int32_t ReadPortB() { return KelCommand("prb"); }
int32_t ReadPortC() { return KelCommand("prc"); }

bool WaitMotorReady(uint32_t limitMs) {
  const uint32_t deadline = link::DeadlineAfter(limitMs);
  uint32_t began;
  do {
    began = link::Now();
    ReadPortB();  // a failed read leaves the last value: the poll goes on testing it
    if (ReadyFlagShown()) break;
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
    ReadPortB();
    answered = link::Now();
    if (ByteTaken()) break;
  } while (!link::IsPast(answered, deadline));
  if (link::IsPast(answered, deadline)) {
    api::StoreError(api::Failure::CannotWriteToChip);
    return 0;
  }
  WritePortC(PortCAtRest(motor));
  return 1;
}

void PauseMilliseconds(uint32_t milliseconds) { link::SleepUntilPast(link::DeadlineAfter(milliseconds)); }

void MotorSettleWait() { PauseMilliseconds(kSettleMs); }

}  // namespace kel::motor
