// SPDX-License-Identifier: MIT
// One library call at a time: every export holds the process-wide call lock for its whole run. The
// lock is re-entrant, so an export that calls another, or a window-message handler that calls in
// while a reply wait pumps messages, runs on. Values and the status stay process-wide.
#pragma once
#include <mutex>

namespace kel::api {

extern std::recursive_mutex gCallLock;
extern int gCallDepth;              // guarded by gCallLock
extern const char* gOutermostCall;  // the export the application called, for the line trace
// Reply waits under way on the thread that holds the call lock. A call that arrives while one runs
// comes from a window-message handler that the wait dispatched; it must not talk to the controller,
// whose answer the outer call is waiting for.
extern int gReplyWaitsPumping;  // guarded by gCallLock

// True, with status 51 and a debug line, when a call that would talk to the controller arrived
// from a message handler during another call's reply wait.
bool RefuseNestedCall();

class LibraryCall {
 public:
  explicit LibraryCall(const char* exportName) {
    gCallLock.lock();
    if (gCallDepth++ == 0) gOutermostCall = exportName;
  }
  ~LibraryCall() {
    --gCallDepth;
    gCallLock.unlock();
  }
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;
};

}  // namespace kel::api
