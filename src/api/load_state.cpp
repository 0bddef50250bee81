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

namespace kel::api {

std::recursive_mutex gCallLock;
int gCallDepth = 0;
const char* gOutermostCall = "";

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
  link::ResetReplySinkToLoad();
}

}  // namespace kel::api
