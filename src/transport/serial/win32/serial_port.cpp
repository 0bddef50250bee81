// SPDX-License-Identifier: MIT
// The COM port itself: open, set-up, line settings, speed, DTR, purge, close.
#include <cstdio>

#include "platform/platform.h"
#include "transport/kinds.h"
#include "transport/open_failure.h"
#include "transport/serial/win32/serial_win32.h"

namespace kel::transport::serial {
namespace {

constexpr DWORD kQueueBytes = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kReadTotalTimeoutMs = 1000;

// Reads end at once with what is queued (they only ever ask for that); writes within their bound.
COMMTIMEOUTS TimeoutsFor(WriteBound write) {
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = kReadTotalTimeoutMs;
  timeouts.WriteTotalTimeoutMultiplier = write.msPerByte;
  timeouts.WriteTotalTimeoutConstant = write.constantMs;
  return timeouts;
}

void ReportSystemFailure(int32_t portNumber, const char* name, DWORD error) {
  char reason[256] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reason, sizeof reason, nullptr);
  // The system's texts end with CR LF.
  for (DWORD end = length; end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n'); --end) {
    reason[end - 1] = '\0';
  }
  char text[300];
  std::snprintf(text, sizeof text, "%s (error %lu)", reason, static_cast<unsigned long>(error));
  ReportOpenFailure(portNumber, name, text);
}

void CloseEvent(HANDLE* event) {
  if (*event != nullptr) CloseHandle(*event);
  *event = nullptr;
}

void ClosePortEvents(PortEvents& events) {
  for (HANDLE* event :
       {&events.read, &events.write, &events.callerWait, &events.wake, &events.nudge})
    CloseEvent(event);
}

bool CreatePortEvents(PortEvents& events) {
  bool created = true;
  for (HANDLE* event :
       {&events.read, &events.write, &events.callerWait, &events.wake, &events.nudge}) {
    *event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    created = created && *event != nullptr;
  }
  if (created) return true;
  ClosePortEvents(events);
  return false;
}

}  // namespace

namespace {

void PreparePort(HANDLE handle, WriteBound write) {
  SetCommMask(handle, EV_RXCHAR);
  SetupComm(handle, kQueueBytes, kQueueBytes);
  PurgeComm(handle, kPurgeAll);
  COMMTIMEOUTS timeouts = TimeoutsFor(write);
  SetCommTimeouts(handle, &timeouts);
}

bool ApplyLineSettings(HANDLE handle, const LineSettings& line) {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  GetCommState(handle, &dcb);  // every field not set below stays as the port reports it
  dcb.BaudRate = static_cast<DWORD>(line.baudRate);
  dcb.ByteSize = line.byteSize;
  dcb.Parity = line.parity;
  dcb.StopBits = line.stopBits;
  dcb.fOutxDsrFlow = line.dsrDtrFlow ? 1 : 0;
  dcb.fDtrControl = line.dsrDtrFlow ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  dcb.fOutxCtsFlow = line.ctsRtsFlow ? 1 : 0;
  dcb.fRtsControl = line.ctsRtsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutX = line.xonXoffFlow ? 1 : 0;
  dcb.fInX = line.xonXoffFlow ? 1 : 0;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 100;
  dcb.XoffLim = 100;
  dcb.fBinary = 1;
  dcb.fParity = 1;
  return SetCommState(handle, &dcb) != 0;
}

}  // namespace

bool OpenDevice(Port& port, int32_t portNumber, const PortName& portName, const LineSettings& line,
                WriteBound write, const OpenOptions&) {
  const char* const name = portName.text;
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ReportSystemFailure(portNumber, name, GetLastError());
    return false;
  }
  auto* serial = new SerialPort{};
  if (!CreatePortEvents(serial->events)) {
    ReportSystemFailure(portNumber, name, GetLastError());
    delete serial;
    CloseHandle(handle);
    return false;
  }
  port.state = serial;
  port.id = FromHandle(handle);
  PreparePort(handle, write);
  if (!ApplyLineSettings(handle, line)) {
    CloseDevice(port);
    return false;
  }
  port.openedAt = platform::TickCount();
  return true;
}

void ChangeRate(Port& port, int32_t baudRate, WriteBound write) {
  HANDLE handle = HandleOf(port);
  // The record starts all zero at the open; its length is filled in because the API asks the
  // caller for it.
  DCB& dcb = SerialPortOf(port).lineBaudDcb;
  dcb.DCBlength = sizeof dcb;
  GetCommState(handle, &dcb);
  dcb.BaudRate = static_cast<DWORD>(baudRate);
  SetCommState(handle, &dcb);
  // The write bound follows the rate the line now runs at.
  COMMTIMEOUTS timeouts = TimeoutsFor(write);
  SetCommTimeouts(handle, &timeouts);
}

void RaiseDtr(Port& port) { EscapeCommFunction(HandleOf(port), SETDTR); }
void DropDtr(Port& port) { EscapeCommFunction(HandleOf(port), CLRDTR); }
void Purge(Port& port) { PurgeComm(HandleOf(port), kPurgeAll); }

void CloseDevice(Port& port) {
  CloseHandle(HandleOf(port));
  ClosePortEvents(SerialPortOf(port).events);
  delete &SerialPortOf(port);
}

// Windows has no fork: every process that holds the handle opened it.
void Forget(Port& port) { CloseDevice(port); }

}  // namespace kel::transport::serial

namespace kel::transport {

const Kind kSerialDevice = {.open = serial::OpenDevice,
                            .changeRate = serial::ChangeRate,
                            .raiseDtr = serial::RaiseDtr,
                            .dropDtr = serial::DropDtr,
                            .purge = serial::Purge,
                            .close = serial::CloseDevice,
                            .forget = serial::Forget,
                            .write = serial::Write,
                            .createReceiverEvent = serial::CreateReceiverEvent,
                            .armReceiver = serial::ArmReceiver,
                            .closeReceiverEvent = serial::CloseReceiverEvent,
                            .waitForReceivedOrWake = serial::WaitForReceivedOrWake,
                            .wake = serial::Wake,
                            .readModel = ReadModel::HandedOver,
                            .nudge = serial::Nudge,
                            .awaitReceived = serial::AwaitReceived,
                            .readQueued = serial::ReadQueued};

// "\\.\COMn" rather than "COMn": only COM1 to COM9 are reserved DOS names, higher ports open only
// through the device namespace, and the prefix works for every number.
bool DefaultDeviceName(int32_t portNumber, char* name, size_t capacity) {
  std::snprintf(name, capacity, "\\\\.\\COM%d", static_cast<int>(portNumber));
  return true;
}

}  // namespace kel::transport
