// SPDX-License-Identifier: MIT
#include "motor/bookkeeping.h"

#include "channel/reply.h"

namespace kel::motor {

int32_t StepCountOf(const char* text) {
  if (text[0] == '\0' || text[1] == '\0') return 0;
  return channel::ReadDecimal(text + 2);
}

int32_t PrescaleOf(const char* text) {
  // "F 4" and "F4" alike; an 'F' without a number leaves the prescale unknown, which is not 1.
  const char* number = text + 1;
  while (*number == ' ' || *number == '\t') ++number;
  if (*number == '+') ++number;
  if (*number < '0' || *number > '9') return kUnknownPrescale;
  const int32_t prescale = channel::ReadDecimal(text + 1);
  return prescale > 0 ? prescale : kUnknownPrescale;
}

int32_t MovedPosition(int32_t position, int32_t steps, int32_t direction) {
  // A move from an unknown position ends at an unknown position: a step count added to the marker
  // is no position, and would pass for one.
  if (position == UnknownPosition) return UnknownPosition;
  // Unsigned arithmetic wraps where signed arithmetic would overflow.
  const uint32_t from = static_cast<uint32_t>(position);
  const uint32_t by = static_cast<uint32_t>(steps);
  return static_cast<int32_t>(direction != 0 ? from + by : from - by);
}

void RecordCommand(MotorTable& table, int32_t motor, const char* text) {
  switch (text[0]) {
    case '+':
      table.direction[motor] = 1;
      break;
    case '-':
      table.direction[motor] = 0;
      break;
    case 'N':
      table.stepCount[motor] = StepCountOf(text);
      break;
    case 'G':
      table.position[motor] =
          MovedPosition(table.position[motor], table.stepCount[motor], table.direction[motor]);
      break;
    case 'O':
      table.position[motor] = MovedPosition(table.position[motor], 1, table.direction[motor]);
      break;
    case 'J':
      table.jogActive[motor] = 1;
      break;
    case 'F':
      table.prescale[motor] = PrescaleOf(text);
      break;
    default:
      break;
  }
}

}  // namespace kel::motor
