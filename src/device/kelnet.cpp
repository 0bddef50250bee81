// SPDX-License-Identifier: MIT
// KelInitialize485 and KelAddress485: setting up the KELNET bus and selecting a module on it.
#include "api/library_call.h"
#include "api/status.h"
#include "channel/port_settings.h"
#include "channel/command.h"
#include "device/kelnet_address.h"
#include "kel900.h"

extern "C" {

int32_t KEL_API KelAddress485(int32_t address, int32_t ic, int32_t broadcast) {
  const kel::api::LibraryCall call("KelAddress485");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel;
  if (!channel::EverConfiguredOrRefuse()) return 0;
  const device::AddressByte selection = device::ComposeAddressByte(address, ic, broadcast);
  if (!selection.valid) {
    api::StoreError(selection.failure);
    return 0;
  }
  // The write's own reply is not what counts: the empty line after it decides the result.
  channel::SendWithNumber("PWA", selection.byte);
  return channel::Transact(channel::kCarriageReturnCommand);
}

int32_t KEL_API KelInitialize485(void) {
  const kel::api::LibraryCall call("KelInitialize485");
  if (kel::api::RefuseNestedCall()) return 0;
  using namespace kel;
  // Port A all outputs carrying address 0 on IC 3 with broadcast, then an empty line; these only
  // prepare the bus, so their results are not checked.
  channel::Transact("PCA255");
  channel::Transact("PWA224");
  channel::Transact(channel::kCarriageReturnCommand);
  // Whatever made a step of the bus set-up fail is reported as a time-out.
  if (channel::Transact("PCSA132") == 0 || channel::Transact("PCSA128") == 0) {
    api::StoreError(api::Failure::PortTimedOut);
    return 0;
  }
  return KelAddress485(0, 1, 0);
}

}  // extern "C"
