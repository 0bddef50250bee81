// SPDX-License-Identifier: MIT
// Stopping motors. The library refuses an abort while its record says the motor's trigger is
// disabled, and every process starts with all four recorded as disabled: so a kelctl that did not
// start a motion has to enable the trigger before it can stop the motor.
#pragma once

namespace kelctl {

// Aborts motor `motor`, first enabling its trigger (MotorContinue) when the record has it disabled;
// MotorContinue sends the other three as the record has them, so in a new process it pauses them
// (the safe side: a disabled trigger holds a motor). True when MotorAbort returned 1; the library's
// status tells why not.
bool StopMotor(int motor);

// The motors this kelctl set going and has not stopped: a jog, or a move it waits for.
void MarkInMotion(int motor, bool inMotion);
bool AnyMotorInMotion();
// Stops each of them (printing one result line each); for a Ctrl-C or a SIGTERM before the port
// closes.
void StopMotorsInMotion();

}  // namespace kelctl
