// SPDX-License-Identifier: MIT
// KelAnalog: the conversion at a resolution given by the caller, returning the reading itself.
#include "api/library_call.h"
#include "api/status.h"
#include "channel/port_settings.h"
#include "device/analog_reading.h"
#include "device/analog_spi.h"
#include "channel/command.h"
#include "channel/controller_lines.h"
#include "kel900.h"

namespace kel::device {
namespace {

constexpr int32_t kAdcLine = channel::lines::kConverterLine;

// Plain SPI configuration, then a pulse on the converter's line of port C, leaving the motor chip's
// lines as they were read. 1 when every step that counts succeeded.
int32_t PrepareConverter() {
  if (channel::Transact("pcsa128") == 0) return 0;
  channel::Transact(channel::kEmptyCommand);
  const channel::Reading read = channel::ReadWith("PRC");
  if (!read.ok) return 0;
  const int32_t portC = read.value;
  if (channel::SendWithNumber("PWC", portC | kAdcLine) == 0) return 0;
  return channel::SendWithNumber("PWC", portC & ~kAdcLine & 0xFF);
}

// The 8-bit reading is returned only: the last analog value stays as it was.
int32_t Convert8(int32_t channel) {
  if (WriteControlByte(ControlByte(channel, kAnalog8)) == 0) return -1;
  const channel::Reading byte = ReadSpiByte();
  return byte.ok ? byte.value : -1;
}

int32_t StoreCombined(int32_t high, int32_t low, const AnalogFormat& format) {
  const int32_t reading = CombineReading(high, low, format);
  api::gStatus.lastAnalogValue = reading;
  if (!InRange(reading, format)) {
    api::StoreError(api::Failure::ValueOutOfRange);
    return -1;
  }
  return reading;
}

// A failed transaction leaves its own status.
int32_t Convert10(int32_t channel) {
  if (WriteControlByte(ControlByte(channel, kAnalog10)) == 0) return -1;
  int32_t high = 0;
  int32_t low = 0;
  if (ReadResultBytes(&high, &low) != 0) return -1;
  return StoreCombined(high, low, kAnalog10);
}

// A failed transaction is reported as " Error of Communication ", with code 40 for the first and
// third reads and 50 for the control byte and the second read.
int32_t Convert12(int32_t channel) {
  if (WriteControlByte(ControlByte(channel, kAnalog12)) == 0) {
    api::StoreError(api::Failure::Communication);
    return -1;
  }
  int32_t high = 0;
  int32_t low = 0;
  const int32_t failedRead = ReadResultBytes(&high, &low);
  if (failedRead != 0) {
    api::StoreError(failedRead == 2 ? api::Failure::Communication
                                    : api::Failure::AnalogCommunication40);
    return -1;
  }
  return StoreCombined(high, low, kAnalog12);
}

}  // namespace
}  // namespace kel::device

extern "C" {

int32_t KEL_API KelAnalog(int32_t resolution, int32_t channel) {
  const kel::api::LibraryCall call("KelAnalog");
  if (kel::api::RefuseNestedCall()) return -1;
  using namespace kel;
  if (!channel::EverConfiguredOrRefuse()) return -1;
  api::ClearStatus();
  if (device::PrepareConverter() == 0) return -1;
  switch (resolution) {
    case 8:
      return device::Convert8(channel);
    case 10:
      return device::Convert10(channel);
    case 12:
      return device::Convert12(channel);
    default:
      return -1;  // nothing more is sent; the status stays as the pulse left it (cleared)
  }
}

}  // extern "C"
