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
