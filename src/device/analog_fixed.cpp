// SPDX-License-Identifier: MIT
// KelAnalog8, KelAnalog10, KelAnalog12: conversions that report 1 or 0 and leave the reading in the
// last analog value.
#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "device/analog_reading.h"
#include "device/analog_spi.h"
#include "device/device.h"

namespace kel::device {
namespace {

// When the control byte did not get through, the SPI port is set back to its plain configuration
// ("pcsa128") and the line cleared with an empty command. A control byte the controller refused
// (an error reply) selected no channel: it is sent once more, and a second refusal fails the
// conversion instead of reading a byte no channel was converted into. One that went unanswered may
// have been taken: the reads go on.
bool RecoverSpiPort(channel::Channel& ch, const channel::Outcome& control, int32_t controlByte) {
  channel::Transact(ch, "pcsa128");
  channel::Transact(ch, channel::kEmptyCommand);
  if (!control.deviceError) return true;
  return WriteControlByteFor(ch, controlByte).result == 1;
}

}  // namespace

int32_t AnalogFixed(channel::Channel& ch, const AnalogFormat& format, int32_t channel) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  if (!channel::EverConfiguredOrRefuse(ch)) return 0;
  api::ClearStatus(ch.status);
  // -1 tells "no reading yet" until this conversion stores one.
  ch.status.lastAnalogValue = -1;
  const int32_t controlByte = ControlByte(channel, format);
  const channel::Outcome control = WriteControlByteFor(ch, controlByte);
  if (control.result == 0 && !RecoverSpiPort(ch, control, controlByte)) return 0;

  if (!format.combined) {
    const channel::Reading byte = ReadSpiByte(ch);
    if (!byte.ok) return 0;
    ch.status.lastAnalogValue = byte.value;
    return 1;
  }
  int32_t high = 0;
  int32_t low = 0;
  if (ReadResultBytes(ch, &high, &low) != 0) return 0;
  const int32_t reading = CombineReading(high, low, format);
  // Kept even when out of range, so the application can see what the converter gave.
  ch.status.lastAnalogValue = reading;
  if (!InRange(reading, format)) {
    api::StoreError(ch.status, api::Failure::ValueOutOfRange);
    return 0;
  }
  return 1;
}

}  // namespace kel::device
