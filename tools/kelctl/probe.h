// SPDX-License-Identifier: MIT
// `kelctl probe`: does a KEL900-X answer on this port? At each rate the library supports (9600, the
// power-on rate, first) kelctl opens the device itself, sets the rate, sends one CR and looks for
// the prompt '>' within a short bound; it sends nothing else. A port that another process has open
// (a getty, a terminal program) or holds the lock of is skipped untouched.
#pragma once
#include <string>
#include <vector>

namespace kelctl {

struct ProbeResult {
  enum class Outcome { Found, Silent, Busy, Failed } outcome;
  int rate = 0;        // the rate that answered (Found)
  std::string reason;  // Busy and Failed: why
};

// The rates tried, in order.
const std::vector<int>& ProbeRates();

ProbeResult ProbePort(const std::string& device);

}  // namespace kelctl
