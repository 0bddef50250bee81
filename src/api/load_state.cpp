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
int gReplyWaitsPumping = 0;

bool RefuseNestedCall() {
  if (gReplyWaitsPumping == 0) return false;
  StoreError(Failure::NestedCall);
  platform::DebugOutput("\nkel900: call refused: made from a message handler during a reply wait");
  return true;
}

void ReturnToLoadState() {
  const LibraryCall call("");
  // What the state holds beyond values goes first: the receive thread, the port, the trace file.
  link::CloseLink();
  link::CloseTrace();
  link::SetTickSourceForTesting(nullptr);
  static const LibraryState kLoadState{};
  gLibrary = kLoadState;
  gReplyWaitsPumping = 0;
}

}  // namespace kel::api
