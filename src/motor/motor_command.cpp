// SPDX-License-Identifier: MIT
// MotorCommand and MotorGetPosition: text commands to the chip, and the bookkeeping they keep.
#include <cstring>

#include "api/library_call.h"
#include "api/status.h"
#include "kel900.h"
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

int32_t HandOver(int32_t motor, int32_t byte) {
  if (WritePortB(byte) == 0) return 0;
  return HandshakeMotorByte(motor);
}

}  // namespace
}  // namespace kel::motor

extern "C" {

int32_t KEL_API MotorCommand(int32_t motor, const char* command) {
  const kel::api::LibraryCall call("MotorCommand");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel::motor;
  kel::api::ClearStatus();
  if (!AcceptMotorIndex(motor)) return 0;
  if (command == nullptr) {
    kel::api::StoreError(kel::api::Failure::DeviceValueOutOfRange);
    return 0;
  }
  // CRs and LFs that end the text are dropped, as KelCommand drops them: the command gets its one
  // CR. One inside the text would end a chip command early and start another that the bookkeeping
  // never sees.
  size_t length = std::strlen(command);
  while (length > 0 && (command[length - 1] == '\r' || command[length - 1] == '\n')) --length;
  if (std::memchr(command, '\r', length) != nullptr ||
      std::memchr(command, '\n', length) != nullptr) {
    kel::api::StoreError(kel::api::Failure::DeviceValueOutOfRange);
    return 0;
  }
  if (WritePortC(PortCAtRest(motor)) == 0) return 0;
  if (!WaitMotorReady(kReadyBeforeByteMs)) {
    kel::api::StoreError(kel::api::Failure::ChipNotReady);
    return 0;
  }
  // The chip stops a jog on a lone 'Q': no carriage return, and nothing to record.
  if (command[0] == kStopJog) return HandOver(motor, kStopJog);
  for (size_t i = 0; i < length; ++i) {
    if (HandOver(motor, SignedByte(command[i])) == 0) return 0;
  }
  if (HandOver(motor, kCarriageReturn) == 0) return 0;
  RecordCommand(gMotorTable, motor, command);
  return 1;
}

int32_t KEL_API MotorGetPosition(int32_t motor) {
  const kel::api::LibraryCall call("MotorGetPosition");
  using namespace kel::motor;
  if (!AcceptMotorIndex(motor)) return UnknownPosition;
  return gMotorTable.position[motor];
}

}  // extern "C"
