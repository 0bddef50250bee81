// SPDX-License-Identifier: MIT
// IOPortConfigure, IOPortRead, IOPortWrite: port A as the application's digital port.
#include "device/port_a.h"

#include "api/library_call.h"
#include "api/status.h"
#include "channel/port_settings.h"
#include "channel/command.h"
#include "kel900.h"

namespace kel::device {

namespace {

// A failed transaction, time-out or controller error alike, is reported as one communication error.
int32_t CommunicationFailure() {
  api::StoreError(api::Failure::Communication);
  return -1;
}

}  // namespace
}  // namespace kel::device

extern "C" {

int32_t KEL_API IOPortConfigure(int32_t mask) {
  const kel::api::LibraryCall call("IOPortConfigure");
  if (kel::api::RefuseNestedCall()) return -1;
  using namespace kel::device;
  if (!kel::channel::EverConfiguredOrRefuse()) return -1;
  // Stored first: the mask applies to later reads even when the controller refuses it.
  gPortA.directionMask = mask;
  if (kel::channel::SendWithNumber("PCA", mask) == 0) return CommunicationFailure();
  return 1;
}

int32_t KEL_API IOPortRead(void) {
  const kel::api::LibraryCall call("IOPortRead");
  if (kel::api::RefuseNestedCall()) return -1;
  using namespace kel::device;
  if (!kel::channel::EverConfiguredOrRefuse()) return -1;
  const kel::channel::Reading portA = kel::channel::ReadWith("PRA");
  if (!portA.ok) return CommunicationFailure();
  return portA.value & ~gPortA.directionMask;
}

int32_t KEL_API IOPortWrite(int32_t value) {
  const kel::api::LibraryCall call("IOPortWrite");
  if (kel::api::RefuseNestedCall()) return -1;
  using namespace kel::device;
  if (!kel::channel::EverConfiguredOrRefuse()) return -1;
  if (kel::channel::SendWithNumber("PWA", value) == 0) return CommunicationFailure();
  return 1;
}

}  // extern "C"
