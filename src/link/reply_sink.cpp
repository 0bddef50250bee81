#include "link/reply_sink.h"

namespace kel::link {

char ReplyBuffer[kReplyCapacity + 1] = "";
std::atomic<int32_t> replyComplete{0};
std::mutex replyLock;

}  // namespace kel::link
