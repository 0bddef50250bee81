// SPDX-License-Identifier: MIT
// KelAnalog8, KelAnalog10, KelAnalog12: conversions that report 1 or 0 and leave the reading in the
// last analog value.
#include "api/library_call.h"
#include "api/status.h"
#include "channel/port_settings.h"
#include "device/analog_reading.h"
#include "device/analog_spi.h"
#include "channel/command.h"
#include "kel900.h"

namespace kel::device {
namespace {

// When the control byte did not get through, the SPI port is set back to its plain configuration
// ("pcsa128") and the line cleared with an empty command. A control byte the controller refused
// (an error reply) selected no channel: it is sent once more, and a second refusal fails the
// conversion instead of reading a byte no channel was converted into. One that went unanswered may
// have been taken: the reads go on.
bool RecoverSpiPort(const channel::Outcome& control, int32_t controlByte) {
  channel::Transact("pcsa128");
  channel::Transact(channel::kEmptyCommand);
  if (!control.deviceError) return true;
  return WriteControlByteFor(controlByte).result == 1;
}

int32_t ConvertFixed(int32_t channel, const AnalogFormat& format) {
  if (!channel::EverConfiguredOrRefuse()) return 0;
  api::ClearStatus();
  // -1 tells "no reading yet" until this conversion stores one.
  api::gStatus.lastAnalogValue = -1;
  const int32_t controlByte = ControlByte(channel, format);
  const channel::Outcome control = WriteControlByteFor(controlByte);
  if (control.result == 0 && !RecoverSpiPort(control, controlByte)) return 0;

  if (!format.combined) {
    const channel::Reading byte = ReadSpiByte();
    if (!byte.ok) return 0;
    api::gStatus.lastAnalogValue = byte.value;
    return 1;
  }
  int32_t high = 0;
  int32_t low = 0;
  if (ReadResultBytes(&high, &low) != 0) return 0;
  const int32_t reading = CombineReading(high, low, format);
  // Kept even when out of range, so the application can see what the converter gave.
  api::gStatus.lastAnalogValue = reading;
  if (!InRange(reading, format)) {
    api::StoreError(api::Failure::ValueOutOfRange);
    return 0;
  }
  return 1;
}

}  // namespace
}  // namespace kel::device

extern "C" {

int32_t KEL_API KelAnalog8(int32_t channel) {
  const kel::api::LibraryCall call("KelAnalog8");
  if (kel::api::RefuseNestedCall()) return 0;
  return kel::device::ConvertFixed(channel, kel::device::kAnalog8);
}
int32_t KEL_API KelAnalog10(int32_t channel) {
  const kel::api::LibraryCall call("KelAnalog10");
  if (kel::api::RefuseNestedCall()) return 0;
  return kel::device::ConvertFixed(channel, kel::device::kAnalog10);
}
int32_t KEL_API KelAnalog12(int32_t channel) {
  const kel::api::LibraryCall call("KelAnalog12");
  if (kel::api::RefuseNestedCall()) return 0;
  return kel::device::ConvertFixed(channel, kel::device::kAnalog12);
}

}  // extern "C"
