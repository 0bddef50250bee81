// SPDX-License-Identifier: MIT
#include "channel/reply.h"

#include <cstring>

#include "link/reply_sink.h"

namespace kel::channel {

void BuildReplyText(const char* received, char (&reply)[kReplyTextSize]) {
  int length = 0;
  for (const char* c = received; *c != '\0' && length < kReplyTextSize - 1; ++c) {
    if (!link::IsLeftOutOfReplies(*c)) reply[length++] = *c;
  }
  reply[length] = '\0';
}

ReplyReading ReadReply(const char* replyText) {
  ReplyReading reading{false, '\0', false, 0};
  const size_t length = std::strlen(replyText);
  if (length >= 2 && replyText[0] == '?') {
    reading.isError = true;
    reading.errorCharacter = replyText[1];
    return reading;
  }
  // The last character is normally the prompt; the first two are not part of the number.
  const size_t body = length > 0 ? length - 1 : 0;
  if (body >= 3) {
    char number[kReplyTextSize];
    std::memcpy(number, replyText + 2, body - 2);
    number[body - 2] = '\0';
    reading.hasValue = true;
    reading.value = ReadDecimal(number);
  }
  return reading;
}

bool DeviceErrorFor(char errorCharacter, api::Failure* failure) {
  using api::Failure;
  static constexpr struct {
    char character;
    Failure failure;
  } kDeviceErrors[] = {
      {'1', Failure::DeviceSyntaxError},      {'2', Failure::DevicePortNotConfigured},
      {'3', Failure::DeviceNotAllowed},       {'4', Failure::DeviceNoSuchPort},
      {'5', Failure::DeviceValueOutOfRange},  {'6', Failure::DevicePinIsOutput},
      {'7', Failure::DeviceTimeOut},          {'8', Failure::DeviceFrequencyTooHigh},
      {'9', Failure::DeviceBaudNotSupported}, {'A', Failure::DevicePortDInputOnly},
      {'B', Failure::DeviceSpiNeedsVdd},
  };
  for (const auto& entry : kDeviceErrors) {
    if (entry.character == errorCharacter) {
      *failure = entry.failure;
      return true;
    }
  }
  return false;
}

int32_t ReadDecimal(const char* text) {
  const char* c = text;
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  bool negative = false;
  if (*c == '+' || *c == '-') negative = (*c++ == '-');
  int64_t magnitude = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    magnitude = magnitude * 10 + (*c - '0');
    if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 1;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace kel::channel
