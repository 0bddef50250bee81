// SPDX-License-Identifier: MIT
// Fuzzes what the controller may send: arbitrary bytes in arbitrary chunks through the receive
// thread's append, then the reply text and its reading. Checks the sink's limits and the flag rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel/reply.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  link::SerialLink record{};
  std::atomic<int32_t> flag{0};
  char text[link::kReplyCapacity + 1] = "";
  record.replyFlag = &flag;
  record.replyText = text;
  record.replyCapacity = link::kReplyCapacity;

  // Each chunk: one length byte (1..80, as the receive thread reads), then that many bytes.
  size_t at = 0;
  while (at < size) {
    const size_t wanted = data[at++] % 80 + 1;
    const size_t length = wanted < size - at ? wanted : size - at;
    if (length == 0) break;
    link::AppendToReplySink(record, data + at, static_cast<uint32_t>(length));
    at += length;
    const size_t stored = std::strlen(text);
    if (stored > static_cast<size_t>(link::kReplyCapacity)) std::abort();
    if ((flag.load() != 0) != (std::strchr(text, '>') != nullptr)) std::abort();
  }

  char reply[channel::kReplyTextSize];
  channel::BuildReplyText(text, reply);
  if (std::strlen(reply) >= static_cast<size_t>(channel::kReplyTextSize)) std::abort();
  for (const char* c = reply; *c != '\0'; ++c) {
    if (*c == '\r' || *c == '\n' || *c == '\a' || *c == 'H' || *c == 'L') std::abort();
  }
  const channel::ReplyReading reading = channel::ReadReply(reply);
  if (reading.isError) {
    api::Failure failure;
    (void)channel::DeviceErrorFor(reading.errorCharacter, &failure);
  }
  return 0;
}
