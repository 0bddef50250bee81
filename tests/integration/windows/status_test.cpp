// SPDX-License-Identifier: MIT
// The status getters through the DLL: what a freshly loaded library reports, and the two ways of
// reading a stored message.
#include <cstring>
#include <string>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;

constexpr char kLongestMessage[] =
    "KEL900-X reports error: SPI requires pin PD3/PS_VDD always high, change and try again";

// Each test runs in a process of its own, so this one sees the DLL as it was loaded.
TEST(Status, AfterLoadEveryGetterGivesItsLoadValue) {
  EXPECT_EQ(KelGetError(), 0);
  ASSERT_NE(KelGetErrorMessage(), nullptr);
  EXPECT_STREQ(KelGetErrorMessage(), "");
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KelGetErrorMessageVb(buffer), 1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');  // a single NUL, nothing more
  EXPECT_EQ(KelGetValue(), 0);
  EXPECT_EQ(KelGetAnalogValue(), 0);
  EXPECT_EQ(KelIntStatusH(), 0);
  EXPECT_EQ(KelIntStatusL(), 0);
  EXPECT_EQ(KelGetPort(), 1);
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(MotorGetTrigMask(), 0);
  EXPECT_EQ(MotorGetPosition(0), 2147483647);
  EXPECT_EQ(KelGetError(), 0);  // none of the getters touched the status
}

using StatusMessage = SimulatorTest;

TEST_F(StatusMessage, TheLongestMessageIsCopiedWholeAndTheLibraryKeepsOneCopy) {
  OpenSimPort();
  sim.ScriptNext(Reply::Error('B'));
  EXPECT_EQ(KelCommand("PRA"), 0);
  ASSERT_EQ(KelGetError(), 11);

  // The Vb form writes the message and its NUL, 86 chars, and not a byte beyond.
  char buffer[100];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KelGetErrorMessageVb(buffer), 1);
  EXPECT_STREQ(buffer, kLongestMessage);
  EXPECT_EQ(std::strlen(buffer), 85u);
  EXPECT_EQ(buffer[86], 'x');
  EXPECT_EQ(KelGetErrorMessageVb(nullptr), 1);

  // The plain form hands out the library's buffer: the same address every call.
  const char* first = KelGetErrorMessage();
  const char* second = KelGetErrorMessage();
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, kLongestMessage);
  EXPECT_EQ(KelGetError(), 11);  // reading changes nothing

  // A success clears the message: the copy is a single NUL again.
  EXPECT_EQ(KelCommand("PRA"), 1);
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KelGetErrorMessageVb(buffer), 1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
}

}  // namespace
}  // namespace kel::testing
