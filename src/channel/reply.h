// SPDX-License-Identifier: MIT
// Reading the controller's replies: pure functions, no I/O.
#pragma once
#include <cstdint>

#include "api/status.h"

namespace kel::channel {

constexpr int kReplyTextSize = 32;  // 31 characters and the NUL

// The reply text: the received characters without BEL, LF, CR, 'H' and 'L', cut to the first 31.
void BuildReplyText(const char* received, char (&reply)[kReplyTextSize]);

struct ReplyReading {
  bool isError;         // "?x...": a device error reply
  char errorCharacter;  // its second character
  bool hasValue;        // a normal reply with at least three characters before the prompt
  int32_t value;
};
ReplyReading ReadReply(const char* replyText);

// The status a device error character stands for; false for characters the library does not know.
bool DeviceErrorFor(char errorCharacter, api::Failure* failure);

// A decimal number: leading white space, an optional sign, digits up to the first other character;
// 0 when there are none. Values beyond 32 bits saturate.
int32_t ReadDecimal(const char* text);

}  // namespace kel::channel
