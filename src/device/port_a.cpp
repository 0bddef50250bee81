// IOPortConfigure, IOPortRead, IOPortWrite: port A as the application's digital port.
#include "api/status.h"
#include "channel/port_settings.h"
#include "channel/command.h"
#include "kel900.h"

namespace kel::device {
namespace {

// Set bits are the lines last configured as outputs; IOPortRead clears them from its reading. Kept
// for the whole process, across closing and reopening the port.
int32_t portADirectionMask = 0;

// A failed transaction, time-out or controller error alike, is reported as one communication error.
int32_t CommunicationFailure() {
  api::StoreError(api::Failure::Communication);
  return -1;
}

}  // namespace
}  // namespace kel::device

extern "C" {

int32_t KEL_API IOPortConfigure(int32_t mask) {
  using namespace kel::device;
  if (!kel::channel::EverConfiguredOrRefuse()) return -1;
  // Stored first: the mask applies to later reads even when the controller refuses it.
  portADirectionMask = mask;
  if (kel::channel::SendWithNumber("PCA", mask) == 0) return CommunicationFailure();
  return 1;
}

int32_t KEL_API IOPortRead(void) {
  using namespace kel::device;
  if (!kel::channel::EverConfiguredOrRefuse()) return -1;
  if (KelCommand("PRA") == 0) return CommunicationFailure();
  return kel::api::gStatus.lastValue & ~portADirectionMask;
}

int32_t KEL_API IOPortWrite(int32_t value) {
  using namespace kel::device;
  if (!kel::channel::EverConfiguredOrRefuse()) return -1;
  if (kel::channel::SendWithNumber("PWA", value) == 0) return CommunicationFailure();
  return 1;
}

}  // extern "C"
