// SPDX-License-Identifier: MIT
#include "api/status.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/library_call.h"
#include "kel900.h"

namespace kel::api {
namespace {

constexpr const char kEmpty[] = "";
constexpr const char kChipNotReady[] = "Motor Control Chip is NOT Ready";
constexpr const char kCommunication[] = " Error of Communication ";

struct FailureEntry {
  int32_t code;
  const char* text;
};

constexpr FailureEntry kFailures[] = {
    {0, kChipNotReady},
    {1, "KEL900-X reports error: Syntax error"},
    {2, "KEL900-X reports error: Port must be configured or enabled first"},
    {3, "KEL900-X reports error: Command not allowed in current configuration"},
    {4, "KEL900-X reports error: No such port"},
    {5, "KEL900-X reports error: Value out of range or syntax error"},
    {6, "KEL900-X reports error: Pin configured as an output"},
    {7, "KEL900-X reports error: Time out error"},
    {8, "KEL900-X reports error: Frequency too high for required duty cycle"},
    {9, "KEL900-X reports error: Baud rate not supported"},
    {10, "KEL900-X reports error: Port D is always a 4 bit input port"},
    {11, "KEL900-X reports error: SPI requires pin PD3/PS_VDD always high, change and try again"},
    {25, "Commands cannot be sent before a COM port is open"},
    {26, "COM port timed out"},
    {29, "Returned value out of range"},
    {30, "KELNET address out of range (0..31)"},
    {31, "KELNET IC out of range (0, 1 or 3 {or BROAD})"},
    {32, "KELNET Broadcast parameter must be True or False"},
    {35, "COM port is NOT open"},
    {36, "Unable to open COM port"},
    {40, kChipNotReady},
    {40, kCommunication},
    {41, "Can not Write to Motor Control Chip"},
    {42, "Speed out of range!"},
    {43, "Motor Abortion Fail"},
    {43, "MotorAbort Fail"},
    {43, "MotorAbort fail!"},
    {50, kCommunication},
    {51, "Call refused: the library is waiting for the controller on behalf of another call"},
    {52, "Reply too long: the controller's answer did not fit the reply buffer"},
};
static_assert(sizeof kFailures / sizeof kFailures[0] == static_cast<int>(Failure::Count),
              "every Failure needs its table entry");

// The longest message plus its NUL: the buffer size promised to KelGetErrorMessageVb callers.
constexpr size_t kLongestMessage =
    sizeof "KEL900-X reports error: SPI requires pin PD3/PS_VDD always high, change and try again";
static_assert(kLongestMessage == 86);

// KelGetErrorMessage's copy has a lock of its own: the getters never wait on the call lock.
std::mutex gMessageCopyLock;

const char* CurrentMessage() {
  const char* message = gStatus.message.load();
  return message ? message : kEmpty;
}

int32_t ReadAndClearLatch(std::atomic<int32_t>& latch) { return latch.exchange(0) != 0 ? 1 : 0; }

}  // namespace

int32_t FailureCode(Failure f) { return kFailures[static_cast<int>(f)].code; }
const char* FailureMessage(Failure f) { return kFailures[static_cast<int>(f)].text; }

void ClearStatus() {
  gStatus.errorCode = -1;
  gStatus.message = kEmpty;
}

void StoreError(Failure f) {
  gStatus.errorCode = FailureCode(f);
  gStatus.message = FailureMessage(f);
}

}  // namespace kel::api

using kel::api::gStatus;

extern "C" {

int32_t KEL_API KelGetError(void) { return gStatus.errorCode; }

const char* KEL_API KelGetErrorMessage(void) {
  const std::lock_guard<std::mutex> hold(kel::api::gMessageCopyLock);
  std::snprintf(gStatus.messageCopy, sizeof gStatus.messageCopy, "%s", kel::api::CurrentMessage());
  return gStatus.messageCopy;
}

int32_t KEL_API KelGetErrorMessageVb(char* buffer) {
  // The caller's buffer holds at least kLongestMessage characters (documented).
  if (buffer != nullptr) {
    const char* message = kel::api::CurrentMessage();
    std::memcpy(buffer, message, std::strlen(message) + 1);
  }
  return 1;
}

int32_t KEL_API KelGetValue(void) { return gStatus.lastValue; }
int32_t KEL_API KelGetAnalogValue(void) { return gStatus.lastAnalogValue; }
int32_t KEL_API KelIntStatusH(void) { return kel::api::ReadAndClearLatch(gStatus.interruptLatchH); }
int32_t KEL_API KelIntStatusL(void) { return kel::api::ReadAndClearLatch(gStatus.interruptLatchL); }

}  // extern "C"
