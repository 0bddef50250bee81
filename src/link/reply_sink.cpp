// SPDX-License-Identifier: MIT
#include "link/reply_sink.h"

namespace kel::link {

char ReplyBuffer[kReplyCapacity + 1] = "";
std::atomic<int32_t> replyComplete{0};
std::mutex replyLock;

void ResetReplySinkToLoad() {
  std::lock_guard<std::mutex> hold(replyLock);
  ReplyBuffer[0] = '\0';
  replyComplete.store(0);
}

}  // namespace kel::link
