// SPDX-License-Identifier: MIT
// The command transaction: the one road to the controller.
#pragma once
#include <cstdint>

namespace kel::channel {

constexpr int kCommandLineSize = 64;                       // text, CR and NUL
constexpr int kLongestCommandText = kCommandLineSize - 2;  // 62

// The command texts without a number: both go out as a lone CR.
constexpr char kEmptyCommand[] = "";
constexpr char kCarriageReturnCommand[] = "\r";

// Sends `prefix` followed by `number` in signed decimal ("PWA" and 32 give "PWA32") with
// KelCommand; returns its result. Every numbered command the library builds goes through here.
int32_t SendWithNumber(const char* prefix, int32_t number);

// Absolute tick deadline for a reply at `baudRate`: (100 / rate) * 10000 ms, at least `minimumMs`,
// at most the wait at 300 baud. A rate of 0 or below waits the minimum.
uint32_t ReplyDeadline(int32_t baudRate, int32_t minimumMs);

// Answers still owed are forgotten, as at load.
void ResetTransactionsToLoad();
// A new link is open: its device going away is news again for the trace.
void NoteLinkOpened();

// A read command's outcome together with its value: `value` is meaningful only when `ok`, so a
// failed read can never pass for a reading.
struct Reading {
  bool ok;
  int32_t value;
};
// Sends `command` with KelCommand; on success the reply's value (the status's last value).
Reading ReadWith(const char* command);

// Writes `count` bytes of `text` on the link: 1 written, 0 failed to start.
int32_t SendToDevice(int32_t count, const char* text);

}  // namespace kel::channel
