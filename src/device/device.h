// SPDX-License-Identifier: MIT
// The controller's own devices, each operation on the channel it is handed: port A as a digital
// port, the analog converter on SPI, the KELNET bus. Results and status as the exports of the same
// names report them.
#pragma once
#include <cstdint>

#include "channel/channel.h"
#include "device/analog_reading.h"
#include "device/port_a.h"

namespace kel::device {

// IOPortConfigure, IOPortRead, IOPortWrite.
int32_t ConfigurePortA(channel::Channel& ch, PortAState& portA, int32_t mask);
int32_t ReadPortA(channel::Channel& ch, const PortAState& portA);
int32_t WritePortA(channel::Channel& ch, int32_t value);

// KelAnalog: the reading itself, or -1.
int32_t Analog(channel::Channel& ch, int32_t resolution, int32_t channel);
// KelAnalog8, KelAnalog10, KelAnalog12: 1 or 0, the reading in the last analog value.
int32_t AnalogFixed(channel::Channel& ch, const AnalogFormat& format, int32_t channel);
// KelResetADC.
int32_t ResetAdc(channel::Channel& ch);

// KelAddress485, KelInitialize485.
int32_t Address485(channel::Channel& ch, int32_t address, int32_t ic, int32_t broadcast);
int32_t Initialize485(channel::Channel& ch);

}  // namespace kel::device
