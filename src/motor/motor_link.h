// SPDX-License-Identifier: MIT
// The link to the motor control chip behind ports B and C: port commands, the ready poll and the
// byte handshake. Every access is one transaction.
//
// The lines of ports B and C are listed in channel/controller_lines.h.
#pragma once
#include <cstdint>

#include "channel/command.h"
#include "channel/controller_lines.h"

namespace kel::motor {

using channel::lines::kHomeInput;
using channel::lines::kReadyFlag;
using channel::lines::PortCAbortLow;
using channel::lines::PortCAtRest;
using channel::lines::PortCResetLow;
using channel::lines::PortCStrobeLow;

// The time limits of the ready polls, in milliseconds.
constexpr uint32_t kReadyBeforeByteMs = 300;
constexpr uint32_t kAcknowledgeMs = 300;

// Each is one transaction ("pwb%d", "pwc%d", "prb", "prc"). A read says whether it succeeded
// together with its value.
int32_t WritePortB(int32_t value);
int32_t WritePortC(int32_t value);
channel::Reading ReadPortB();
channel::Reading ReadPortC();
// "prc" where only the controller's answer matters, not a value (a bare prompt will do): true when
// the transaction succeeded.
bool QueryPortC();

// Reads port B back to back until the ready flag shows or `limitMs` has passed. True when a read
// that began by the deadline succeeded and showed the flag; a failed read shows nothing.
bool WaitMotorReady(uint32_t limitMs);

// Strobes the byte already on port B into motor `motor`'s chip and waits until the chip has taken
// it. 1, or 0 with code 0 (not ready before the strobe) or 41 (not taken; the strobe stays low).
int32_t HandshakeMotorByte(int32_t motor);

// The 300 ms pause after a new speed; sends nothing, dispatches nothing.
void MotorSettleWait();

// A fixed pause of `milliseconds`; sends nothing, dispatches nothing.
void PauseMilliseconds(uint32_t milliseconds);

}  // namespace kel::motor
