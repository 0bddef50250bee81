// SPDX-License-Identifier: MIT
// MotorCommand and MotorGetPosition: text commands to the chip, and the bookkeeping they keep.
#include <cstring>
#include <string_view>

#include "api/status.h"
#include "motor/motor.h"
#include "motor/bookkeeping.h"
#include "motor/motor_link.h"
#include "motor/motor_table.h"

namespace kel::motor {
namespace {

constexpr char kStopJog = 'Q';
constexpr int32_t kCarriageReturn = 13;

// Port B takes the character as a signed 8-bit value: codes 128 to 255 go out as -128 to -1.
int32_t SignedByte(char c) {
  const int32_t code = static_cast<unsigned char>(c);
  return code >= 128 ? code - 256 : code;
}

int32_t HandOver(channel::Channel& ch, int32_t motor, int32_t byte) {
  if (WritePortB(ch, byte) == 0) return 0;
  return HandshakeMotorByte(ch, motor);
}

}  // namespace

int32_t Command(channel::Channel& ch, MotorTable& table, int32_t motor, const char* text) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  api::ClearStatus(ch.status);
  if (!AcceptMotorIndex(ch.status, motor)) return 0;
  if (text == nullptr) {
    api::StoreError(ch.status, api::Failure::DeviceValueOutOfRange);
    return 0;
  }
  // CRs and LFs that end the text are dropped, as KelCommand drops them: the command gets its one
  // CR. One inside the text would end a chip command early and start another that the bookkeeping
  // never sees.
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  if (std::string_view(text, length).find_first_of("\r\n") != std::string_view::npos) {
    api::StoreError(ch.status, api::Failure::DeviceValueOutOfRange);
    return 0;
  }
  if (WritePortC(ch, PortCAtRest(motor)) == 0) return 0;
  if (!WaitMotorReady(ch, kReadyBeforeByteMs)) {
    api::StoreError(ch.status, api::Failure::ChipNotReady);
    return 0;
  }
  // The chip stops a jog on a lone 'Q': no carriage return, and nothing to record.
  if (text[0] == kStopJog) return HandOver(ch, motor, kStopJog);
  for (size_t i = 0; i < length; ++i) {
    if (HandOver(ch, motor, SignedByte(text[i])) == 0) return 0;
  }
  if (HandOver(ch, motor, kCarriageReturn) == 0) return 0;
  RecordCommand(table, motor, text);
  return 1;
}

int32_t GetPosition(channel::Channel& ch, const MotorTable& table, int32_t motor) {
  if (!AcceptMotorIndex(ch.status, motor)) return UnknownPosition;
  return table.position[motor];
}

}  // namespace kel::motor
