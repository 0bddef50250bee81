// SPDX-License-Identifier: MIT
// The receive thread's wait for characters, and the closer's wake-up of it.
#include "transport/serial/win32/serial_win32.h"

namespace kel::transport::serial {
namespace {

// A WaitCommEvent that fails (a port whose device went away; Wine on a pty without modem lines
// ends every wait within milliseconds with error 995) would fail again as fast: pause before the
// caller's next turn, or until the wake-up.
constexpr DWORD kFailedWaitPauseMs = 20;

}  // namespace

bool CreateReceiverEvent(Port& port) {
  SerialPort& serial = SerialPortOf(port);
  serial.receiverEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (serial.receiverEvent == nullptr) return false;
  serial.eventWait =
      static_cast<EventWait*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(EventWait)));
  if (serial.eventWait == nullptr) {
    CloseHandle(serial.receiverEvent);
    serial.receiverEvent = nullptr;
    return false;
  }
  return true;
}

void CloseReceiverEvent(Port& port) {
  SerialPort& serial = SerialPortOf(port);
  if (serial.eventWait != nullptr) HeapFree(GetProcessHeap(), 0, serial.eventWait);
  if (serial.receiverEvent != nullptr) CloseHandle(serial.receiverEvent);
  serial.eventWait = nullptr;
  serial.receiverEvent = nullptr;
}

bool ArmReceiver(Port& port) { return SetCommMask(HandleOf(port), EV_RXCHAR) != 0; }

// The port is open for overlapped I/O, so WaitCommEvent gets an OVERLAPPED record (without one the
// call is not valid on such a handle). Ending with mask 0 or with an error reports Woken; the
// caller re-tests its flag.
WaitOutcome WaitForReceivedOrWake(Port& port) {
  HANDLE handle = HandleOf(port);
  if (WaitForSingleObject(SerialPortOf(port).events.wake, 0) == WAIT_OBJECT_0)
    return WaitOutcome::Woken;
  EventWait* wait = SerialPortOf(port).eventWait;
  OVERLAPPED* record = &wait->overlapped;
  *record = OVERLAPPED{};
  record->hEvent = SerialPortOf(port).receiverEvent;
  wait->events = 0;
  if (!WaitCommEvent(handle, &wait->events, record)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      WaitForSingleObject(SerialPortOf(port).events.wake, kFailedWaitPauseMs);
      return WaitOutcome::Woken;
    }
    DWORD unused = 0;
    if (!GetOverlappedResult(handle, record, &unused, TRUE)) {
      // A wait that ends in an error would end so again: the same pause (the wake-up ends it).
      WaitForSingleObject(SerialPortOf(port).events.wake, kFailedWaitPauseMs);
      return WaitOutcome::Woken;
    }
  }
  return (wait->events & EV_RXCHAR) != 0 ? WaitOutcome::Received : WaitOutcome::Woken;
}

// Each change of the mask ends a pending WaitCommEvent with mask 0; the wake event stays set, so a
// wait that begins afterwards ends at once whatever the driver does with an empty mask.
void Wake(Port& port) {
  HANDLE handle = HandleOf(port);
  SetCommMask(handle, 0);
  SetCommMask(handle, EV_BREAK);
  SetCommMask(handle, 0);
  SetEvent(SerialPortOf(port).events.wake);
}

}  // namespace kel::transport::serial
