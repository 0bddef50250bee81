// SPDX-License-Identifier: MIT
// Fuzzes the simulated controller with arbitrary command lines: every line gets a reply that ends
// in the prompt, and the model survives any sequence of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Clock = kelsim::Controller::Clock;
  const Clock::time_point origin{};
  kelsim::Controller controller(origin);
  Clock::time_point now = origin;
  std::string line;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\r') {
      const std::string reply = controller.Execute(line, now);
      if (reply.empty() || reply.back() != '>') std::abort();
      line.clear();
      now += std::chrono::milliseconds(7);
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  return 0;
}
