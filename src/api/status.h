// SPDX-License-Identifier: MIT
// The process-wide status through which every operation reports, and the one table of its messages.
#pragma once
#include <atomic>
#include <cstdint>

namespace kel::api {

// Every (code, message) pair the library can store. The table in status.cpp gives code and text.
enum class Failure : int {
  ChipNotReadyBeforeStrobe,  // 0
  DeviceSyntaxError,         // 1
  DevicePortNotConfigured,   // 2
  DeviceNotAllowed,          // 3
  DeviceNoSuchPort,          // 4
  DeviceValueOutOfRange,     // 5
  DevicePinIsOutput,         // 6
  DeviceTimeOut,             // 7
  DeviceFrequencyTooHigh,    // 8
  DeviceBaudNotSupported,    // 9
  DevicePortDInputOnly,      // 10
  DeviceSpiNeedsVdd,         // 11
  NoPortOpen,                // 25
  PortTimedOut,              // 26
  ValueOutOfRange,           // 29
  KelnetAddressOutOfRange,   // 30
  KelnetIcOutOfRange,        // 31
  KelnetBroadcastNotBool,    // 32
  PortNotOpen,               // 35
  UnableToOpenPort,          // 36
  ChipNotReady,              // 40
  AnalogCommunication40,     // 40, " Error of Communication "
  CannotWriteToChip,         // 41
  SpeedOutOfRange,           // 42
  MotorAbortionFail,         // 43 "Motor Abortion Fail"
  MotorAbortFail,            // 43 "MotorAbort Fail"
  MotorAbortReadyFail,       // 43 "MotorAbort fail!"
  Communication,             // 50
  NestedCall,                // 51
  Count
};

// Written by the calling thread; the getters read it from any thread without the call lock, so
// that a thread asking for the status never waits on a call that is pumping messages.
struct LibraryStatus {
  std::atomic<int32_t> errorCode;
  std::atomic<const char*> message;  // a constant text of the table, or nullptr (reads as empty)
  std::atomic<int32_t> lastValue;
  std::atomic<int32_t> lastAnalogValue;
};

extern LibraryStatus gStatus;

int32_t FailureCode(Failure f);
const char* FailureMessage(Failure f);

void ClearStatus();
// The status as at load: code 0, no message, last values 0; latches low.
void ResetStatusToLoad();
void StoreError(Failure f);

}  // namespace kel::api
