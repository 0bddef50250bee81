// SPDX-License-Identifier: MIT
// The loader's notifications: only the process detach matters, and it closes an open port. On a
// process exit (reserved != NULL) the system has already ended the receive thread; the close still
// ends.
#include "api/unload.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform::win32 {
std::atomic<bool> gInLoaderNotification{false};
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    kel::platform::win32::gInLoaderNotification.store(true);
    kel::api::OnLibraryUnload();
  }
  return TRUE;
}
