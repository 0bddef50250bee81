// SPDX-License-Identifier: MIT
#include "channel/reply_ledger.h"

#include <cstring>

#include "channel/reply.h"

namespace kel::channel {

bool IsBarePrompt(const char* answer) {
  char text[kReplyTextSize];
  BuildReplyText(answer, text);
  return std::strcmp(text, ">") == 0;
}

int32_t CommandsOwnAnswer(const bool answered[3], const bool bare[3], bool commandIsBare) {
  int32_t firstAnswered = -1;
  int32_t bareAnswers = 0;
  for (int32_t i = 0; i < 3; ++i) {
    if (!answered[i]) continue;
    if (!bare[i]) return i;
    if (firstAnswered < 0) firstAnswered = i;
    ++bareAnswers;
  }
  if (bareAnswers >= 2 || (commandIsBare && bareAnswers == 1)) return firstAnswered;
  return -1;
}

}  // namespace kel::channel
