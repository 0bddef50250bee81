// SPDX-License-Identifier: MIT
// Replaying a field session: the library's line trace (KEL900_TRACE) records, for every command,
// the bytes sent and the bytes that came back. The simulator answers each command line with the
// reply the trace recorded for it, in order, so the session runs again without the hardware.
#pragma once
#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelsim/simulator.h"

namespace kelsim {

struct RecordedCommand {
  std::string sent;      // every byte the command wrote (its retry included)
  std::string received;  // what came back
  int traceLine = 0;     // where in the trace file, from 1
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

// The lines a replayed session is to send, each with the answer the trace gives it: a command whose
// bytes hold a prompt expects its first line (answered with those bytes; the retry it needed in the
// recorded session is not expected); one without expects each line it sent, met with silence.
struct ExpectedLine {
  std::string text;  // as the simulator logs it: without its CR; the lone '@' is "@"
  Reply reply;
  int traceLine;
};
std::vector<ExpectedLine> ExpectedLines(const std::vector<RecordedCommand>& commands);

// Answers received lines from a trace: each recorded answer goes to the line the trace says it
// answered. A line that is not the trace's next line is reported (`report` gets one sentence) and
// answered by the model, the trace still waiting for its line; with `strict` it ends the replay
// instead: that line and every later one get no answer, and Failed() turns true. Past the trace the
// model answers. Thread-safe.
class Replay {
 public:
  Replay(const std::vector<RecordedCommand>& commands, bool strict,
         std::function<void(const std::string&)> report);
  Reply Answer(const std::string& line);
  bool Failed() const;
  size_t Remaining() const;  // expected lines not yet received

 private:
  mutable std::mutex mutex_;
  std::vector<ExpectedLine> expected_;
  size_t next_ = 0;
  bool strict_;
  bool failed_ = false;
  std::function<void(const std::string&)> report_;
};

// The value of the JSON string member `name` in `line` (escapes undone), or nothing.
std::optional<std::string> JsonStringMember(const std::string& line, const std::string& name);

}  // namespace kelsim
