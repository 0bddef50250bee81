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
  ReplyTooLong,              // 52
  Count
};

constexpr int kMessageCopySize = 256;

// Written by the calling thread; the getters read it from any thread without the call lock, so
// that a thread asking for the status never waits on a call that is pumping messages. The member
// values are the load state.
struct LibraryStatus {
  // Waits under way on the thread that holds the controller's call lock (a transaction, the close's
  // wait for the receive thread). A call that arrives while one runs comes from a handler that ran
  // inside the wait (a window message it dispatched, a signal); it must not talk to the controller,
  // whose answer or whose port the outer call is waiting for, nor change what the outer call works
  // on. Guarded by the call lock, as the outer call's status from before the first refusal inside
  // its waits.
  int32_t waitsUnderWay = 0;
  bool refusedInWait = false;
  int32_t codeBeforeRefusal = 0;
  const char* messageBeforeRefusal = nullptr;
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

// True, with status 51 and a debug line, when a call that would talk to the controller or change
// stored state arrived from a handler during another call's wait. Every such operation asks first,
// before it changes anything.
bool RefuseNestedCall(LibraryStatus& status);

// Marks a wait under way for its lifetime. A call refused inside it reports its refusal to the
// handler that made it; once the handler is done (the wait ends) the outer call's status is put
// back, unless the outer call has stored a status of its own since.
class WaitUnderWay {
 public:
  explicit WaitUnderWay(LibraryStatus& status);
  ~WaitUnderWay();
  WaitUnderWay(const WaitUnderWay&) = delete;
  WaitUnderWay& operator=(const WaitUnderWay&) = delete;

 private:
  LibraryStatus& status_;
};

// The current message, copied under the copy's own lock into the status's buffer, which is
// returned (valid until the next copy).
const char* CopyMessage(LibraryStatus& status);
// The current message into `buffer` (room for the longest message), when it is not nullptr.
void CopyMessageTo(const LibraryStatus& status, char* buffer);
// 1 when the latch was set, 0 when not; the latch is cleared.
int32_t ReadAndClearLatch(std::atomic<int32_t>& latch);

}  // namespace kel::api
