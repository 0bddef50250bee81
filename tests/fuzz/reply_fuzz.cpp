// SPDX-License-Identifier: MIT
// Fuzzes what the controller may send: arbitrary bytes in arbitrary chunks into the reply sink with
// lines open, then each answer's reply text and its reading. Checks the sink's limits and that
// every prompt closes exactly one open line, whatever surrounds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel/reply.h"
#include "link/reply_sink.h"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  link::ReplySink sink;
  sink.BeginTransaction();
  for (int line = 0; line < link::kTransactionLines; ++line) sink.OpenLine(line, 0, 1900);

  // Each chunk: one length byte (1..80, as the receive thread reads), then that many bytes.
  int32_t prompts = 0;
  size_t at = 0;
  while (at < size) {
    const size_t wanted = data[at++] % 80 + 1;
    const size_t length = wanted < size - at ? wanted : size - at;
    if (length == 0) break;
    sink.Append(data + at, static_cast<uint32_t>(length), 1);
    for (size_t i = 0; i < length; ++i) prompts += data[at + i] == '>' ? 1 : 0;
    at += length;
    const int32_t expected = prompts < link::kTransactionLines ? prompts : link::kTransactionLines;
    if (sink.AnsweredCount() != expected) std::abort();
  }

  char answer[link::kReplyCapacity + 1];
  for (int line = 0; line < link::kTransactionLines; ++line) {
    if (!sink.TakeAnswer(line, answer, sizeof answer)) continue;
    const size_t length = std::strlen(answer);
    if (length == 0 || length > static_cast<size_t>(link::kReplyCapacity)) std::abort();
    if (answer[length - 1] != '>' || std::strchr(answer, '>') != answer + length - 1) std::abort();
    char reply[channel::kReplyTextSize];
    channel::BuildReplyText(answer, reply);
    if (std::strlen(reply) >= static_cast<size_t>(channel::kReplyTextSize)) std::abort();
    for (const char* c = reply; *c != '\0'; ++c) {
      if (*c == '\r' || *c == '\n' || *c == '\a' || *c == 'H' || *c == 'L') std::abort();
    }
    const channel::ReplyReading reading = channel::ReadReply(reply);
    if (reading.isError) {
      api::Failure failure;
      (void)channel::DeviceErrorFor(reading.errorCharacter, &failure);
    }
  }
  return 0;
}
