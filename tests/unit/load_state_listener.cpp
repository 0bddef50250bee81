// SPDX-License-Identifier: MIT
// Every unit test starts from the library's load state, whatever ran before it in this process, so
// the binary passes run whole, shuffled or one test at a time.
#include <gtest/gtest.h>

#include "controller/controller.h"

namespace {

class ReturnToLoadStateBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { kel::controller::ReturnToLoadState(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ReturnToLoadStateBeforeEachTest);
  return true;
}();

}  // namespace
