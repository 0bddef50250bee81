// SPDX-License-Identifier: MIT
#include "api/load_state.h"

#include "api/library_call.h"
#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "device/port_a.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "link/ticks.h"
#include "motor/motor_table.h"
#include "platform/platform.h"

namespace kel::api {

std::recursive_mutex gCallLock;
int gCallDepth = 0;
const char* gOutermostCall = "";
int gReplyWaitsPumping = 0;

bool RefuseNestedCall() {
  if (gReplyWaitsPumping == 0) return false;
  StoreError(Failure::NestedCall);
  platform::DebugOutput("\nkel900: call refused: made from a message handler during a reply wait");
  return true;
}

void ReturnToLoadState() {
  const LibraryCall call("");
  link::CloseLink();
  link::CloseTrace();
  link::SetReceiverStartFaultForTesting(link::ReceiverStartFault::None);
  link::SetTickSourceForTesting(nullptr);
  ResetStatusToLoad();
  channel::ResetPortSettingsToLoad();
  channel::ResetTransactionsToLoad();
  device::ResetPortAToLoad();
  motor::ResetMotorTableToLoad();
  link::gReplySink.Empty();
  gReplyWaitsPumping = 0;
}

}  // namespace kel::api
