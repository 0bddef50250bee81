// SPDX-License-Identifier: MIT
// What the Win32 files of the platform services share: the message-pumping wait and the flag that
// tells code it runs inside the loader's notification.
#pragma once
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace kel::platform::win32 {

// Set by DllMain before it closes the port on DLL_PROCESS_DETACH: the loader lock is held then, so
// a thread that is still running cannot finish exiting.
extern std::atomic<bool> gInLoaderNotification;

// Waits until one of `handles` is signalled while dispatching the caller's window messages; returns
// its index, or `count` when `timeoutMs` (INFINITE for none) passed or the wait itself failed.
DWORD WaitPumpingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs);

}  // namespace kel::platform::win32
