// SPDX-License-Identifier: MIT
// KelAnalog: the conversion at a resolution given by the caller, returning the reading itself.
#include "api/status.h"
#include "channel/command.h"
#include "channel/controller_lines.h"
#include "channel/port_settings.h"
#include "device/analog_reading.h"
#include "device/analog_spi.h"
#include "device/device.h"

namespace kel::device {
namespace {

constexpr int32_t kAdcLine = channel::lines::kConverterLine;

// Plain SPI configuration, then a pulse on the converter's line of port C, leaving the motor chip's
// lines as they were read. 1 when every step that counts succeeded.
int32_t PrepareConverter(channel::Channel& ch) {
  if (channel::Transact(ch, "pcsa128") == 0) return 0;
  channel::Transact(ch, channel::kEmptyCommand);
  const channel::Reading read = channel::ReadWith(ch, "PRC");
  if (!read.ok) return 0;
  const int32_t portC = read.value;
  if (channel::SendWithNumber(ch, "PWC", portC | kAdcLine) == 0) return 0;
  return channel::SendWithNumber(ch, "PWC", portC & ~kAdcLine & 0xFF);
}

// The 8-bit reading is returned only: the last analog value stays as it was.
int32_t Convert8(channel::Channel& ch, int32_t channel) {
  if (WriteControlByte(ch, ControlByte(channel, kAnalog8)) == 0) return -1;
  const channel::Reading byte = ReadSpiByte(ch);
  return byte.ok ? byte.value : -1;
}

int32_t StoreCombined(channel::Channel& ch, int32_t high, int32_t low, const AnalogFormat& format) {
  const int32_t reading = CombineReading(high, low, format);
  ch.status.lastAnalogValue = reading;
  if (!InRange(reading, format)) {
    api::StoreError(ch.status, api::Failure::ValueOutOfRange);
    return -1;
  }
  return reading;
}

// A failed transaction leaves its own status.
int32_t Convert10(channel::Channel& ch, int32_t channel) {
  if (WriteControlByte(ch, ControlByte(channel, kAnalog10)) == 0) return -1;
  int32_t high = 0;
  int32_t low = 0;
  if (ReadResultBytes(ch, &high, &low) != 0) return -1;
  return StoreCombined(ch, high, low, kAnalog10);
}

// A failed transaction is reported as " Error of Communication ", with code 40 for the first and
// third reads and 50 for the control byte and the second read.
int32_t Convert12(channel::Channel& ch, int32_t channel) {
  if (WriteControlByte(ch, ControlByte(channel, kAnalog12)) == 0) {
    api::StoreError(ch.status, api::Failure::Communication);
    return -1;
  }
  int32_t high = 0;
  int32_t low = 0;
  const int32_t failedRead = ReadResultBytes(ch, &high, &low);
  if (failedRead != 0) {
    api::StoreError(ch.status, failedRead == 2 ? api::Failure::Communication
                                               : api::Failure::AnalogCommunication40);
    return -1;
  }
  return StoreCombined(ch, high, low, kAnalog12);
}

}  // namespace

int32_t Analog(channel::Channel& ch, int32_t resolution, int32_t channel) {
  if (api::RefuseNestedCall(ch.status)) return -1;
  if (!channel::EverConfiguredOrRefuse(ch)) return -1;
  api::ClearStatus(ch.status);
  if (PrepareConverter(ch) == 0) return -1;
  switch (resolution) {
    case 8:
      return Convert8(ch, channel);
    case 10:
      return Convert10(ch, channel);
    case 12:
      return Convert12(ch, channel);
    default:
      return -1;  // nothing more is sent; the status stays as the pulse left it (cleared)
  }
}

}  // namespace kel::device
