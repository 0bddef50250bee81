// The link to the motor control chip behind ports B and C: port commands, the ready poll and the
// byte handshake. Every access is one KelCommand transaction.
//
// Port C lines (outputs except bit 5): bits 0-1 motor select, bit 2 reset (active low), bit 3 byte
// strobe (active low), bit 4 abort (active low), bit 5 home input (active low), bit 6 the converter's
// line, bit 7 the trigger-mask latch. Port B: bits 0-6 the byte for the chip, bit 7 its ready flag.
#pragma once
#include <cstdint>

namespace kel::motor {

// Port C values for motor m: the control lines at rest, or one group of them driven low.
constexpr int32_t PortCAtRest(int32_t m) { return 28 + m; }
constexpr int32_t PortCStrobeLow(int32_t m) { return 20 + m; }
constexpr int32_t PortCAbortLow(int32_t m) { return 12 + m; }
constexpr int32_t PortCResetLow(int32_t m) { return 24 + m; }

constexpr int32_t kReadyFlag = 128;  // port B bit 7
constexpr int32_t kHomeInput = 32;   // port C bit 5, low at home

// The time limits of the ready polls, in milliseconds.
constexpr uint32_t kReadyBeforeByteMs = 300;
constexpr uint32_t kAcknowledgeMs = 300;

// Each is one KelCommand ("pwb%d", "pwc%d", "prb", "prc"); its result. A read's value is left in the
// status's last value.
int32_t WritePortB(int32_t value);
int32_t WritePortC(int32_t value);
int32_t ReadPortB();
int32_t ReadPortC();

// Reads port B back to back until the ready flag shows or `limitMs` has passed. True when a read that
// began by the deadline showed the flag.
bool WaitMotorReady(uint32_t limitMs);

// Strobes the byte already on port B into motor `motor`'s chip and waits until the chip has taken it.
// 1, or 0 with code 0 (not ready before the strobe) or 41 (not taken; the strobe stays low).
int32_t HandshakeMotorByte(int32_t motor);

// The 300 ms pause after a new speed; sends nothing, dispatches nothing.
void MotorSettleWait();

// A fixed pause of `milliseconds`; sends nothing, dispatches nothing.
void PauseMilliseconds(uint32_t milliseconds);

}  // namespace kel::motor
