// SPDX-License-Identifier: MIT
// The reply sink: where the receive thread collects what the controller sends, and the flag that
// tells the command transaction a reply is complete (the text holds the prompt '>').
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kel::link {

constexpr int32_t kReplyCapacity = 511;  // characters, not counting the NUL

extern char ReplyBuffer[kReplyCapacity + 1];
extern std::atomic<int32_t> replyComplete;  // stored 1 with release ordering, read with acquire
extern std::mutex replyLock;  // guards the text of ReplyBuffer; never held across a wait

// Empty text, flag lowered.
void ResetReplySinkToLoad();

}  // namespace kel::link
