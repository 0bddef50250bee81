// SPDX-License-Identifier: MIT
#include "api/load_state.h"

#include "api/library_call.h"
#include "api/library_state.h"
#include "link/ticks.h"
#include "platform/platform.h"

namespace kel::api {

std::recursive_mutex gCallLock;
int gCallDepth = 0;
const char* gOutermostCall = "";
int gWaitsUnderWay = 0;

namespace {
// The outer call's status from before the first refusal inside its waits.
bool gRefusedInWait = false;
int32_t gCodeBeforeRefusal = 0;
const char* gMessageBeforeRefusal = nullptr;
}  // namespace

bool RefuseNestedCall() {
  if (gWaitsUnderWay == 0) return false;
  if (!gRefusedInWait) {
    gRefusedInWait = true;
    gCodeBeforeRefusal = gStatus.errorCode;
    gMessageBeforeRefusal = gStatus.message;
  }
  StoreError(Failure::NestedCall);
  platform::DebugOutput(
      "\nkel900: call refused: made from a message or signal handler during another call's wait");
  return true;
}

WaitUnderWay::WaitUnderWay() { ++gWaitsUnderWay; }

WaitUnderWay::~WaitUnderWay() {
  if (--gWaitsUnderWay > 0 || !gRefusedInWait) return;
  gRefusedInWait = false;
  if (gStatus.errorCode == FailureCode(Failure::NestedCall) &&
      gStatus.message == FailureMessage(Failure::NestedCall)) {
    gStatus.errorCode = gCodeBeforeRefusal;
    gStatus.message = gMessageBeforeRefusal;
  }
}

void ReturnToLoadState() {
  const LibraryCall call("");
  // What the state holds beyond values goes first: the receive thread, the port, the trace file.
  link::CloseLink();
  link::CloseTrace();
  link::SetTickSourceForTesting(nullptr);
  static const LibraryState kLoadState{};
  gLibrary = kLoadState;
  gWaitsUnderWay = 0;
  gRefusedInWait = false;
}

}  // namespace kel::api
