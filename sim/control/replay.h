// SPDX-License-Identifier: MIT
// Replaying a field session: the library's line trace (KEL900_TRACE) records, for every command,
// the bytes sent and the bytes that came back. The simulator answers each command line with the
// reply the trace recorded for it, in order, so the session runs again without the hardware.
#pragma once
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "kelsim/simulator.h"

namespace kelsim {

struct RecordedCommand {
  std::string sent;      // every byte the command wrote (its retry included)
  std::string received;  // what came back
};

// The "command" lines of a trace, in order; other lines (open, close, rate) are skipped. An error
// text names the first line that is not a trace line.
struct ReadTrace {
  std::vector<RecordedCommand> commands;
  std::optional<std::string> error;
};
ReadTrace ReadTraceCommands(std::istream& trace);

// Queues one scripted reply per recorded command: the recorded bytes when they hold a prompt (they
// answer the command's first line, retry or not), else silence for each line the command sent.
void QueueReplay(Simulator& sim, const std::vector<RecordedCommand>& commands);

// The value of the JSON string member `name` in `line` (escapes undone), or nothing.
std::optional<std::string> JsonStringMember(const std::string& line, const std::string& name);

}  // namespace kelsim
