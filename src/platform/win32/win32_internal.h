// What the Win32 files of the platform seam share: handle conversion, the per-port events, the
// message-pumping wait and the flag that tells code it runs inside the loader's notification.
#pragma once
#include <windows.h>

#include <atomic>

#include "platform/port.h"

namespace kel::platform::win32 {

// Kernel handles carry only 32 significant bits, also in 64-bit processes, so the connection id can
// hold one and sign-extend back (INVALID_HANDLE_VALUE is -1 either way).
inline HANDLE ToHandle(PortHandle port) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port)); }
inline PortHandle FromHandle(HANDLE handle) {
  return static_cast<PortHandle>(reinterpret_cast<intptr_t>(handle));
}

// Manual-reset events of the open port, created by OpenPort and closed by ClosePort: one for each
// OVERLAPPED record (the port handle's own signal is ambiguous while a read, a write and an event
// wait are outstanding at once) and one that WakeReceiver sets for good.
struct PortEvents {
  HANDLE read;
  HANDLE write;
  HANDLE wake;
};
extern PortEvents gPortEvents;

// Set by DllMain before it closes the port on DLL_PROCESS_DETACH: the loader lock is held then, so a
// thread that is still running cannot finish exiting.
extern std::atomic<bool> gInLoaderNotification;

// Waits until one of `handles` is signalled while dispatching the caller's window messages; returns
// its index, or `count` when `timeoutMs` (INFINITE for none) passed or the wait itself failed.
DWORD WaitPumpingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs);

// Closes the reply signal's event at unload.
void ReleaseReplySignal();

}  // namespace kel::platform::win32
