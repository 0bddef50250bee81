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

// "prompt", "silence", "model", "error:C", "value:P:N", "raw:<escaped bytes>", separated by ';'.
std::optional<std::vector<Reply>> ParseReplyList(const std::string& text);

}  // namespace kelsim
