// SPDX-License-Identifier: MIT
// A loop:// port without a script, through the exports: the controller in the process answers
// every line at once with a bare prompt, as kel900.h documents.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/load_state.h"
#include "kel900.h"
#include "transport/loop/loop.h"

namespace kel::testing {
namespace {

class LoopPort : public ::testing::Test {
 protected:
  void SetUp() override {
    api::ReturnToLoadState();
    setenv("KEL900_COM3", "loop://", 1);
  }
  void TearDown() override {
    api::ReturnToLoadState();
    unsetenv("KEL900_COM3");
  }
};

TEST_F(LoopPort, WithoutAScriptACommandSucceedsAndAReadHasNoValue) {
  ASSERT_EQ(PortOpen(3), 1);
  EXPECT_EQ(KelCommand("PWA5"), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(KelGetValue(), 0);
  EXPECT_EQ(IOPortRead(), -1);  // a bare prompt carries no reading
  EXPECT_EQ(KelGetError(), 50);
  EXPECT_EQ(PortClose(), 1);
}

// A controller that greets each open with a banner, and answers "PRA" with 123.
class BannerController final : public transport::loop::Script {
 public:
  void Opened(transport::loop::Controller& controller) override {
    controller.Send("KEL900-X ready\r\n", Now());
  }
  void Heard(const std::string& line, uint32_t now, transport::loop::Controller& port) override {
    port.Send(line == "PRA" ? "\r\nA=123\r\n>" : "\r\n>", now);
  }
};

TEST_F(LoopPort, ABannerAtOpenIsNoPartOfTheFirstAnswer) {
  BannerController banner;
  transport::loop::InstallScript(&banner);
  ASSERT_EQ(PortOpen(3), 1);
  EXPECT_EQ(IOPortRead(), 123);
  EXPECT_EQ(PortClose(), 1);
  transport::loop::InstallScript(nullptr);
}

}  // namespace
}  // namespace kel::testing
