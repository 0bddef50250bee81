// SPDX-License-Identifier: MIT
// How a command that was handed over in full changes a motor's entry of the MotorTable. Pure logic.
#pragma once
#include <cstdint>

#include "motor/motor_table.h"

namespace kel::motor {

// The step count of an 'N' text: the decimal number after its first two characters, 0 when there is
// none or the text is shorter than three characters.
int32_t StepCountOf(const char* text);

// The prescale an 'F' text sets: its number, with or without a blank after the letter;
// kUnknownPrescale when it has none (or one the chip cannot take), so that it does not pass for 1.
constexpr int32_t kUnknownPrescale = -1;
int32_t PrescaleOf(const char* text);

// `position` moved by `steps` up (direction not 0) or down, wrapping in 32 bits like the chip's
// counter would. An unknown position stays unknown.
int32_t MovedPosition(int32_t position, int32_t steps, int32_t direction);

// Applies the command `text` (by its first character) to motor `motor` of `table`.
void RecordCommand(MotorTable& table, int32_t motor, const char* text);

}  // namespace kel::motor
