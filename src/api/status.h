// SPDX-License-Identifier: MIT
// The process-wide status through which every operation reports, and the one table of its messages.
#pragma once
#include <cstdint>

#include "platform/assignable.h"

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
  ReplyTooLong,              // 52
  Count
};

constexpr int kMessageCopySize = 256;

// Written by the calling thread; the getters read it from any thread without the call lock, so
// that a thread asking for the status never waits on a call that is pumping messages. The member
// values are the load state.
struct LibraryStatus {
  platform::AssignableAtomic<int32_t> errorCode{0};
  // A constant text of the table, or nullptr (reads as empty).
  platform::AssignableAtomic<const char*> message{nullptr};
  platform::AssignableAtomic<int32_t> lastValue{0};
  platform::AssignableAtomic<int32_t> lastAnalogValue{0};
  platform::AssignableAtomic<int32_t> interruptLatchH{0};
  platform::AssignableAtomic<int32_t> interruptLatchL{0};
  // What KelGetErrorMessage last returned, under a lock of its own (not the call lock).
  char messageCopy[kMessageCopySize] = "";
};

// The status part of the library's state record.
extern LibraryStatus& gStatus;

int32_t FailureCode(Failure f);
const char* FailureMessage(Failure f);

void ClearStatus();
void StoreError(Failure f);

}  // namespace kel::api
