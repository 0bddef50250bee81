// SPDX-License-Identifier: MIT
// The knob commands that kel900-sim reads from its control FIFO, one per line, so that a test
// which cannot reach the in-process API (a Windows test under Wine) can still drive the faults.
// The syntax is listed in sim/README.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelsim/simulator.h"

namespace kelsim {

// Applies one command line. Returns an error text when the line is not understood (and then
// changes nothing).
std::optional<std::string> ApplyControlCommand(Simulator& sim, const std::string& line);

// Answers one query line, "query TAG WHAT [ARG]", with the line "TAG VALUE" (no newline), so that
// a test outside the process can read the model: WHAT is `read P` (what PR<P> would answer now, S
// not consumed), `latch P`, `direction P` (P is A, B, C or D), `baud`, `trigger-mask`, `raw`
// (every byte received since the log was last cleared, escaped), `motor M` (M is 0..3; the chip's
// record as key=value words, see sim/README.md), `kelnet`, `kelnet-writes`, `pcsa` (comma lists)
// or `line-rate` (the speed the pty is set to). A malformed query is answered "TAG ?bad
// arguments". Returns nullopt when the line is not a query (nor has a TAG).
std::optional<std::string> AnswerControlQuery(const Simulator& sim, const std::string& line);

// "prompt", "silence", "model", "error:C", "value:P:N", "raw:<escaped bytes>", separated by ';'.
std::optional<std::vector<Reply>> ParseReplyList(const std::string& text);

}  // namespace kelsim
