// SPDX-License-Identifier: MIT
// A loop:// port without a script, through the exports: the controller in the process answers
// every line at once with a bare prompt, as kel900.h documents.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/controller.h"
#include "kel900.h"

namespace kel::testing {
namespace {

class LoopPort : public ::testing::Test {
 protected:
  void SetUp() override {
    controller::ReturnToLoadState();
    setenv("KEL900_COM3", "loop://", 1);
  }
  void TearDown() override {
    controller::ReturnToLoadState();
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

}  // namespace
}  // namespace kel::testing
