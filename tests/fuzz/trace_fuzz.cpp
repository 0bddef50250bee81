// SPDX-License-Identifier: MIT
// Fuzzes the trace reader behind `kel900-sim --replay` (a trace file is outside input): any bytes
// as a trace, then a replay of what it read. Checks that a trace read without error replays in
// step: each expected line, sent in order, gets the answer the trace gives it, and a line out of
// step is reported once and answered by the model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "control/replay.h"

using namespace kelsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream trace(text);
  const ReadTrace read = ReadTraceCommands(trace);
  if (read.error) {
    if (read.error->empty()) std::abort();
    return 0;
  }
  for (const RecordedCommand& command : read.commands) {
    if (command.traceLine < 1) std::abort();
  }

  const std::vector<ExpectedLine> expected = ExpectedLines(read.commands);
  int reports = 0;
  Replay replay(read.commands, false, [&](const std::string&) { ++reports; });
  // A line that no trace line can hold (the assembler ends a line at its CR), out of step first.
  if (!expected.empty()) {
    if (replay.Answer("\r").kind != Reply::Kind::Model || reports != 1) std::abort();
  }
  for (const ExpectedLine& line : expected) {
    const Reply answer = replay.Answer(line.text);
    if (answer.kind != line.reply.kind || answer.bytes != line.reply.bytes) std::abort();
    if (answer.kind == Reply::Kind::Bytes && answer.bytes.find('>') == std::string::npos)
      std::abort();
  }
  if (replay.Remaining() != 0 || replay.Failed() || reports > 1) std::abort();
  return 0;
}
