// SPDX-License-Identifier: MIT
// A controller on a hand-driven clock, so that motion and acknowledgement delays are exact.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "controller.h"

namespace kelsim::testing {

class ControllerTest : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  std::string Run(const std::string& line) { return controller.Execute(line, now); }
  // The value of a read reply "\r\nX=<v>\r\n>".
  int Read(const std::string& line) {
    const std::string reply = Run(line);
    EXPECT_EQ(reply.rfind("\r\n", 0), 0u) << reply;
    return std::stoi(reply.substr(4));
  }
  void Wait(std::chrono::milliseconds d) { now += d; }

  Clock::time_point origin = Clock::time_point{} + std::chrono::hours(1);
  Clock::time_point now = origin;
  Controller controller{origin};
};

}  // namespace kelsim::testing
