// SPDX-License-Identifier: MIT
#include "channel/reply_ledger.h"

#include <cstring>

#include "channel/reply.h"
#include "link/reply_sink.h"

namespace kel::channel {

int32_t CountPrompts(const char* received) {
  int32_t prompts = 0;
  for (const char* c = received; *c != '\0'; ++c) {
    if (*c == '>') ++prompts;
  }
  return prompts;
}

bool CopyAnswer(const char* received, int32_t index, char* segment, size_t size) {
  const char* start = received;
  for (int32_t skipped = 0; skipped < index; ++skipped) {
    const char* prompt = std::strchr(start, '>');
    if (prompt == nullptr) return false;
    start = prompt + 1;
  }
  const char* prompt = std::strchr(start, '>');
  if (prompt == nullptr || size == 0) return false;
  size_t length = static_cast<size_t>(prompt - start) + 1;
  if (length > size - 1) length = size - 1;
  std::memcpy(segment, start, length);
  segment[length] = '\0';
  return true;
}

bool IsBarePrompt(const char* answer) {
  char text[kReplyTextSize];
  BuildReplyText(answer, text);
  return std::strcmp(text, ">") == 0;
}

int32_t ChooseRetryAnswer(const char* received, int32_t prompts, bool commandIsBare) {
  if (prompts <= 0) return -1;
  char answer[link::kReplyCapacity + 1];
  for (int32_t i = 0; i < prompts; ++i) {
    if (CopyAnswer(received, i, answer, sizeof answer) && !IsBarePrompt(answer)) return i;
  }
  return prompts >= 3 || commandIsBare ? 0 : -1;
}

}  // namespace kel::channel
