// SPDX-License-Identifier: MIT
// A controller's status, through which every operation reports, and the one table of its messages.
// The low floor of the library: every layer may use it.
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
  Count
};

constexpr int kMessageCopySize = 256;

// Written by the calling thread; the getters read it from any thread without the call lock, so
// that a thread asking for the status never waits on a call that is pumping messages. The member
// values are the load state.
struct LibraryStatus {
  // Reply waits under way on the thread that holds the controller's call lock. A call that arrives
  // while one runs comes from a window-message handler that the wait dispatched; it must not talk
  // to the controller, whose answer the outer call is waiting for. Guarded by the call lock.
  int32_t replyWaitsPumping = 0;
  platform::AssignableAtomic<int32_t> errorCode{0};
  // A constant text of the table, or nullptr (reads as empty).
  platform::AssignableAtomic<const char*> message{nullptr};
  platform::AssignableAtomic<int32_t> lastValue{0};
  platform::AssignableAtomic<int32_t> lastAnalogValue{0};
  platform::AssignableAtomic<int32_t> interruptLatchH{0};
  platform::AssignableAtomic<int32_t> interruptLatchL{0};
  // What KelGetErrorMessage last returned, under a lock of its own (not the call lock).
  platform::AssignableLock messageCopyLock;
  char messageCopy[kMessageCopySize] = "";
};

int32_t FailureCode(Failure f);
const char* FailureMessage(Failure f);

void ClearStatus(LibraryStatus& status);
void StoreError(LibraryStatus& status, Failure f);

// True, with status 51 and a debug line, when a call that would talk to the controller arrived
// from a message handler during another call's reply wait.
bool RefuseNestedCall(LibraryStatus& status);

// The current message, copied under the copy's own lock into the status's buffer, which is
// returned (valid until the next copy).
const char* CopyMessage(LibraryStatus& status);
// The current message into `buffer` (room for the longest message), when it is not nullptr.
void CopyMessageTo(const LibraryStatus& status, char* buffer);
// 1 when the latch was set, 0 when not; the latch is cleared.
int32_t ReadAndClearLatch(std::atomic<int32_t>& latch);

}  // namespace kel::api
