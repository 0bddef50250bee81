// SPDX-License-Identifier: MIT
// Fuzzes whose answer a command takes after its retry. The controller answers the three lines (the
// command, a CR, the command again) in order; each answer may be lost (or too late to count), and
// the command's may come twice; all of it arrives in arbitrary chunks with stray NUL bytes.
// Invariant: when the library picks an answer, reading it gives exactly what reading the command's
// own reply gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel/reply.h"
#include "channel/reply_ledger.h"
#include "link/reply_sink.h"

using namespace kel;

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Done() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The command's own reply: a bare prompt, a reading, or an error reply.
std::string CommandReply(Input& in) {
  const uint8_t kind = in.Next();
  switch (kind % 3) {
    case 0:
      return "\r\n>";
    case 1:
      return "\r\nA=" + std::to_string(in.Next() * 256 + in.Next()) + "\r\n>";
    default:
      return std::string("\r\n?") + static_cast<char>('0' + in.Next() % 12) + "\r\n>";
  }
}

bool SameReading(const channel::ReplyReading& a, const channel::ReplyReading& b) {
  if (a.isError != b.isError) return false;
  if (a.isError) return a.errorCharacter == b.errorCharacter;
  return a.hasValue == b.hasValue && (!a.hasValue || a.value == b.value);
}

channel::ReplyReading ReadingOf(const char* answer) {
  char text[channel::kReplyTextSize];
  channel::BuildReplyText(answer, text);
  return channel::ReadReply(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool commandIsBare = (in.Next() & 1) != 0;
  const std::string own = commandIsBare ? "\r\n>" : CommandReply(in);

  // The controller's side: each line's answer lost, given once, or (the command's) given twice.
  std::string sent;
  const std::string lineAnswers[3] = {own, "\r\n>", own};
  for (int line = 0; line < 3; ++line) {
    const uint8_t fate = in.Next() % 4;
    if (fate == 0) continue;
    sent += lineAnswers[line];
    if (fate == 3 && line != 1) sent += lineAnswers[line];
  }

  // Lines an earlier command gave up on are owed their answers, which come first.
  link::ReplySink sink;
  sink.BeginTransaction();
  const int owed = in.Next() % 4;
  std::string arrivals;
  for (int i = 0; i < owed; ++i) {
    sink.OpenLine(i % 3, 0, 1900);
    arrivals += "\r\nA=99999\r\n>";
  }
  sink.BeginTransaction();
  for (int line = 0; line < 3; ++line) sink.OpenLine(line, 10, 1900);
  arrivals += sent;
  size_t at = 0;
  while (at < arrivals.size()) {
    std::string chunk = arrivals.substr(at, in.Next() % 12 + 1);
    at += chunk.size();
    if (!in.Done() && in.Next() % 5 == 0) chunk.insert(chunk.size() / 2, 1, '\0');
    sink.Append(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size()),
                20);
  }

  bool answered[3];
  bool bare[3];
  char answer[link::kReplyCapacity + 1];
  for (int line = 0; line < 3; ++line) {
    answered[line] = sink.TakeAnswer(line, answer, sizeof answer);
    bare[line] = answered[line] && channel::IsBarePrompt(answer);
  }
  const int32_t chosen = channel::CommandsOwnAnswer(answered, bare, commandIsBare);
  if (chosen < 0) return 0;  // cannot be told: a time-out, never a wrong success
  if (!sink.TakeAnswer(chosen, answer, sizeof answer)) std::abort();
  if (!SameReading(ReadingOf(answer), ReadingOf(own.c_str()))) std::abort();
  return 0;
}
