// SPDX-License-Identifier: MIT
// What the Win32 files of the local serial device share: handle conversion and the per-port events.
#pragma once
#include <windows.h>

#include "transport/transport.h"

namespace kel::transport::serial {

// Kernel handles carry only 32 significant bits, also in 64-bit processes, so the connection id can
// hold one and sign-extend back (INVALID_HANDLE_VALUE is -1 either way).
inline HANDLE ToHandle(PortHandle port) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port));
}
inline PortHandle FromHandle(HANDLE handle) {
  return static_cast<PortHandle>(reinterpret_cast<intptr_t>(handle));
}
inline HANDLE HandleOf(const Port& port) { return ToHandle(port.id); }

// Manual-reset events of the open port, created by the open and closed by the close: one for each
// OVERLAPPED record (the port handle's own signal is ambiguous while a read, a write and an event
// wait are outstanding at once), one that the wake-up sets for good, and one that a caller's nudge
// sets until the receive thread takes it back.
struct PortEvents {
  HANDLE read;
  HANDLE write;
  HANDLE callerWait;
  HANDLE wake;
  HANDLE nudge;
};

// The record of the pending WaitCommEvent. It lives on the process heap, not in this library's
// image: if the thread has to be ended while a wait is still pending at unload (see
// AwaitThreadEnd), the system may complete that wait after the image is gone, and then writes here
// and sets the event. In that case the record and the event are left behind on purpose.
struct EventWait {
  OVERLAPPED overlapped;
  DWORD events;
};

// The open port's record, allocated by the open and released by the close. At most one write
// (caller's thread) and one read (whichever thread reads the port) are outstanding, each with its
// own OVERLAPPED; the caller's wait for characters has its own too, and is never left pending when
// its call returns (only one WaitCommEvent may be pending on a port, and the receive thread's comes
// next).
struct SerialPort {
  PortEvents events;
  OVERLAPPED writeOverlapped;
  OVERLAPPED readOverlapped;
  OVERLAPPED callerWaitOverlapped;
  DWORD callerWaitEvents;
  // Owned by the receive thread: the event and record of its WaitCommEvent.
  HANDLE receiverEvent;
  EventWait* eventWait;
  // The speed changes of ChangeRate go through this one record of the open, apart from the DCB
  // that the open builds.
  DCB lineBaudDcb;
};
inline SerialPort& SerialPortOf(const Port& port) { return *static_cast<SerialPort*>(port.state); }

// The operations of the kind, by file.
bool OpenDevice(Port& port, int32_t portNumber, const PortName& name, const LineSettings& line,
                WriteBound write, const OpenOptions& options);
void ChangeRate(Port& port, int32_t baudRate, WriteBound write);
void RaiseDtr(Port& port);
void DropDtr(Port& port);
void Purge(Port& port);
void CloseDevice(Port& port);
void Forget(Port& port);
WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written);
bool CreateReceiverEvent(Port& port);
bool ArmReceiver(Port& port);
void CloseReceiverEvent(Port& port);
WaitOutcome WaitForReceivedOrWake(Port& port);
void Wake(Port& port);
void Nudge(Port& port);
WaitOutcome AwaitReceived(Port& port, uint32_t ms);
uint32_t ReadQueued(Port& port, uint8_t* destination, uint32_t most, bool* pended);

}  // namespace kel::transport::serial
