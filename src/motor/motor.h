// SPDX-License-Identifier: MIT
// The motor operations, each on the channel and the motor table it is handed. Results and status
// as the exports of the same names report them.
#pragma once
#include <cstdint>

#include "channel/channel.h"
#include "motor/motor_table.h"

namespace kel::motor {

// MotorCommand and MotorGetPosition.
int32_t Command(channel::Channel& ch, MotorTable& table, int32_t motor, const char* text);
int32_t GetPosition(channel::Channel& ch, const MotorTable& table, int32_t motor);

// MotorNumberStep, MotorSpeed, MotorDirection, MotorGo, MotorJog, MotorPowerOn, MotorPowerOff.
int32_t NumberStep(channel::Channel& ch, MotorTable& table, int32_t motor, int32_t steps);
int32_t Speed(channel::Channel& ch, MotorTable& table, int32_t motor, double speed, int32_t divisor,
              double factor);
int32_t Direction(channel::Channel& ch, MotorTable& table, int32_t motor, int32_t direction);
int32_t Go(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t Jog(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t PowerOn(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t PowerOff(channel::Channel& ch, MotorTable& table, int32_t motor);

// MotorAbort (MotorStop is the same).
int32_t Abort(channel::Channel& ch, MotorTable& table, int32_t motor);

// MotorTrigger, MotorPause, MotorContinue, MotorGetTrigMask.
int32_t Trigger(channel::Channel& ch, MotorTable& table, int32_t enable0, int32_t enable1,
                int32_t enable2, int32_t enable3);
int32_t Pause(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t Continue(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t TriggerMask(const MotorTable& table);

// MotorInit, MotorReset, MotorGetHomeFlag, MotorGetReadyFlag.
int32_t Init(channel::Channel& ch, MotorTable& table);
int32_t Reset(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t HomeFlag(channel::Channel& ch, MotorTable& table, int32_t motor);
int32_t ReadyFlag(channel::Channel& ch, int32_t motor);

}  // namespace kel::motor
