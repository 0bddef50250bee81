// SPDX-License-Identifier: MIT
// KelInitialize485 and KelAddress485: setting up the KELNET bus and selecting a module on it.
#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "device/device.h"
#include "device/kelnet_address.h"

namespace kel::device {

int32_t Address485(channel::Channel& ch, int32_t address, int32_t ic, int32_t broadcast) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  if (!channel::EverConfiguredOrRefuse(ch)) return 0;
  const AddressByte selection = ComposeAddressByte(address, ic, broadcast);
  if (!selection.valid) {
    api::StoreError(ch.status, selection.failure);
    return 0;
  }
  // The write's own reply is not what counts: the empty line after it decides the result.
  channel::SendWithNumber(ch, "PWA", selection.byte);
  return channel::Transact(ch, channel::kCarriageReturnCommand);
}

int32_t Initialize485(channel::Channel& ch) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  // Port A all outputs carrying address 0 on IC 3 with broadcast, then an empty line; these only
  // prepare the bus, so their results are not checked.
  channel::Transact(ch, "PCA255");
  channel::Transact(ch, "PWA224");
  channel::Transact(ch, channel::kCarriageReturnCommand);
  // Whatever made a step of the bus set-up fail is reported as a time-out.
  if (channel::Transact(ch, "PCSA132") == 0 || channel::Transact(ch, "PCSA128") == 0) {
    api::StoreError(ch.status, api::Failure::PortTimedOut);
    return 0;
  }
  return Address485(ch, 0, 1, 0);
}

}  // namespace kel::device
