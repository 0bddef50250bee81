// SPDX-License-Identifier: MIT
// Block writes and reads of queued bytes: overlapped I/O awaited with GetOverlappedResult.
#include "transport/serial/win32/serial_win32.h"

namespace kel::transport::serial {
namespace {

void ClearPortErrors(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status = {};
  ClearCommError(port, &errors, &status);
}

OVERLAPPED* FreshRecord(OVERLAPPED* record, HANDLE event) {
  *record = OVERLAPPED{};
  record->hEvent = event;
  return record;
}

}  // namespace

WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written) {
  HANDLE handle = HandleOf(port);
  SerialPort& serial = SerialPortOf(port);
  OVERLAPPED* record = FreshRecord(&serial.writeOverlapped, serial.events.write);
  const DWORD wanted = length > 0 ? static_cast<DWORD>(length) : 0;
  DWORD count = 0;
  if (WriteFile(handle, data, wanted, &count, record)) {
    *written = static_cast<int32_t>(count);
    return WriteOutcome::CompletedAtOnce;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    ClearPortErrors(handle);
    *written = 0;
    return WriteOutcome::FailedToStart;
  }
  DWORD total = 0;
  DWORD moved = 0;
  for (;;) {
    if (GetOverlappedResult(handle, record, &moved, TRUE)) break;
    if (GetLastError() == ERROR_IO_INCOMPLETE) {
      total += moved;
      continue;
    }
    ClearPortErrors(handle);
    break;
  }
  total += moved;
  *written = static_cast<int32_t>(total);
  return WriteOutcome::Pended;
}

uint32_t ReadQueued(Port& port, uint8_t* destination, uint32_t most, bool* pended) {
  HANDLE handle = HandleOf(port);
  *pended = false;
  DWORD errors = 0;
  COMSTAT status = {};
  ClearCommError(handle, &errors, &status);
  DWORD count = most < status.cbInQue ? most : status.cbInQue;
  if (count == 0) return 0;
  SerialPort& serial = SerialPortOf(port);
  OVERLAPPED* record = FreshRecord(&serial.readOverlapped, serial.events.read);
  if (ReadFile(handle, destination, count, &count, record)) return count;
  if (GetLastError() != ERROR_IO_PENDING) {
    ClearPortErrors(handle);
    return 0;
  }
  // Wine pends every serial read, even of bytes already queued: this is its normal path.
  *pended = true;
  for (;;) {
    if (GetOverlappedResult(handle, record, &count, TRUE)) return count;
    if (GetLastError() != ERROR_IO_INCOMPLETE) break;
  }
  ClearPortErrors(handle);
  return count;
}

}  // namespace kel::transport::serial
