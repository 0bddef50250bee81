// SPDX-License-Identifier: MIT
// One library call at a time: every export holds the process-wide call lock for its whole run. The
// lock is re-entrant, so an export that calls another runs on, and so would a call made on the same
// thread while a wait is under way: a window-message handler that the wait dispatches, or a signal
// handler that interrupts it. Such a call is refused. Values and the status stay process-wide.
#pragma once
#include <mutex>

namespace kel::api {

extern std::recursive_mutex gCallLock;
extern int gCallDepth;              // guarded by gCallLock
extern const char* gOutermostCall;  // the export the application called, for the line trace
// Waits under way on the thread that holds the call lock (a transaction, the close's wait for the
// receive thread). A call that arrives while one runs comes from a handler that ran inside the wait
// (a window message it dispatched, a signal); it must not talk to the controller, whose answer or
// whose port the outer call is waiting for, nor change what the outer call works on.
extern int gWaitsUnderWay;  // guarded by gCallLock

// True, with status 51 and a debug line, when a call that would talk to the controller or change
// stored state arrived from a handler during another call's wait. Every such export asks first,
// before it changes anything.
bool RefuseNestedCall();

// Marks a wait under way for its lifetime. A call refused inside it reports its refusal to the
// handler that made it; once the handler is done (the wait ends) the outer call's status is put
// back, unless the outer call has stored a status of its own since.
class WaitUnderWay {
 public:
  WaitUnderWay();
  ~WaitUnderWay();
  WaitUnderWay(const WaitUnderWay&) = delete;
  WaitUnderWay& operator=(const WaitUnderWay&) = delete;
};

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
