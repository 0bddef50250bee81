// SPDX-License-Identifier: MIT
// The waits for characters: the receive thread's between transactions (ended by the closer's
// wake-up and by a caller's nudge), and the caller's own while it reads the port in a reply wait.
#include "transport/serial/win32/serial_win32.h"

namespace kel::transport::serial {
namespace {

// A WaitCommEvent that fails (a port whose device went away; Wine on a pty without modem lines
// ends every wait within milliseconds with error 995) would fail again as fast: pause before the
// caller's next turn, or until the wake-up.
constexpr DWORD kFailedWaitPauseMs = 20;

// Ends a pending WaitCommEvent (setting the mask, unchanged, makes it return with no event) and
// awaits its end, so that its record is free; true when it had seen a character arrive after all.
bool EndPendingWait(HANDLE handle, OVERLAPPED* record, const DWORD* events) {
  SetCommMask(handle, EV_RXCHAR);
  DWORD unused = 0;
  return GetOverlappedResult(handle, record, &unused, TRUE) && (*events & EV_RXCHAR) != 0;
}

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
// call is not valid on such a handle). Ending with mask 0, by the wake-up or a nudge, or with an
// error reports Woken; the caller re-tests its flags. A nudge is taken back as it is seen.
WaitOutcome WaitForReceivedOrWake(Port& port) {
  HANDLE handle = HandleOf(port);
  const PortEvents& events = SerialPortOf(port).events;
  if (WaitForSingleObject(events.wake, 0) == WAIT_OBJECT_0) return WaitOutcome::Woken;
  if (WaitForSingleObject(events.nudge, 0) == WAIT_OBJECT_0) {
    ResetEvent(events.nudge);
    return WaitOutcome::Woken;
  }
  EventWait* wait = SerialPortOf(port).eventWait;
  OVERLAPPED* record = &wait->overlapped;
  *record = OVERLAPPED{};
  record->hEvent = SerialPortOf(port).receiverEvent;
  wait->events = 0;
  if (!WaitCommEvent(handle, &wait->events, record)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      WaitForSingleObject(events.wake, kFailedWaitPauseMs);
      return WaitOutcome::Woken;
    }
    const HANDLE ends[3] = {SerialPortOf(port).receiverEvent, events.nudge, events.wake};
    if (WaitForMultipleObjects(3, ends, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ResetEvent(events.nudge);
      return EndPendingWait(handle, record, &wait->events) ? WaitOutcome::Received
                                                           : WaitOutcome::Woken;
    }
    DWORD unused = 0;
    if (!GetOverlappedResult(handle, record, &unused, TRUE)) {
      // A wait that ends in an error would end so again: the same pause (the wake-up ends it).
      WaitForSingleObject(events.wake, kFailedWaitPauseMs);
      return WaitOutcome::Woken;
    }
  }
  return (wait->events & EV_RXCHAR) != 0 ? WaitOutcome::Received : WaitOutcome::Woken;
}

void Nudge(Port& port) { SetEvent(SerialPortOf(port).events.nudge); }

namespace {

// After a wait that ended without a character (a failure, or no event at all): it would end so
// again at once, so the caller's wait sleeps a while first, still ended by a window message.
WaitOutcome PauseAfterEmptyWait(uint32_t ms) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms < kFailedWaitPauseMs ? ms : kFailedWaitPauseMs,
                            QS_ALLINPUT);
  return WaitOutcome::Woken;
}

}  // namespace

// The caller's own wait, during a reply wait: a window message that arrives ends it early (the
// reply wait dispatches it and waits again), as it ends a wait for the reply signal.
WaitOutcome AwaitReceived(Port& port, uint32_t ms) {
  HANDLE handle = HandleOf(port);
  SerialPort& serial = SerialPortOf(port);
  // What came since the last read needs no event wait (under Wine each one is costly).
  DWORD errors = 0;
  COMSTAT status = {};
  if (ClearCommError(handle, &errors, &status) && status.cbInQue > 0) return WaitOutcome::Received;
  OVERLAPPED* record = &serial.callerWaitOverlapped;
  *record = OVERLAPPED{};
  record->hEvent = serial.events.callerWait;
  serial.callerWaitEvents = 0;
  if (!WaitCommEvent(handle, &serial.callerWaitEvents, record)) {
    if (GetLastError() != ERROR_IO_PENDING) return PauseAfterEmptyWait(ms);
    const DWORD timeout = ms >= INFINITE ? INFINITE - 1 : ms;
    const DWORD result =
        MsgWaitForMultipleObjects(1, &serial.events.callerWait, FALSE, timeout, QS_ALLINPUT);
    if (result != WAIT_OBJECT_0) {
      // A message tells the reply wait to pump, also when a character came with it: the next
      // wait's first look finds that one queued.
      const bool received = EndPendingWait(handle, record, &serial.callerWaitEvents);
      if (result != WAIT_TIMEOUT) return WaitOutcome::Woken;
      return received ? WaitOutcome::Received : WaitOutcome::TimedOut;
    }
    DWORD unused = 0;
    if (!GetOverlappedResult(handle, record, &unused, TRUE)) return PauseAfterEmptyWait(ms);
  }
  if ((serial.callerWaitEvents & EV_RXCHAR) != 0) return WaitOutcome::Received;
  return PauseAfterEmptyWait(ms);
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
