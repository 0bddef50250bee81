// SPDX-License-Identifier: MIT
// The status getters through the DLL: the load state, and the copies of a stored message.
#include <cstring>

#include "test_support.h"

namespace kelwin {
namespace {

constexpr char kLongestMessage[] =
    "KEL900-X reports error: SPI requires pin PD3/PS_VDD always high, change and try again";

TEST_CASE(Status, AfterLoadIsTheLoadState) {
  Library kel;
  CHECK_EQ(kel.KelGetError(), 0);
  const char* message = kel.KelGetErrorMessage();
  ASSERT(message != nullptr);
  CHECK_EQ(std::string(message), "");
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  CHECK_EQ(kel.KelGetErrorMessageVb(buffer), 1);
  CHECK_EQ(buffer[0], '\0');
  CHECK_EQ(buffer[1], 'x');  // a single NUL, nothing more
  CHECK_EQ(kel.KelGetValue(), 0);
  CHECK_EQ(kel.KelGetAnalogValue(), 0);
  CHECK_EQ(kel.KelIntStatusH(), 0);
  CHECK_EQ(kel.KelIntStatusL(), 0);
  CHECK_EQ(kel.KelGetPort(), 1);
  CHECK_EQ(kel.KelGetBaudRate(), 9600);
  // Nothing is open yet: commands are refused.
  CHECK_EQ(kel.KelCommand("PRA"), 0);
  CHECK_EQ(kel.KelGetError(), 25);
  CHECK_EQ(std::string(kel.KelGetErrorMessage()),
           "Commands cannot be sent before a COM port is open");
}

TEST_CASE(Status, ErrorMessageCopies) {
  RequireSimulator();
  Library kel;
  OpenSimPort(kel);
  SimControl({"next error:B"});
  CHECK_EQ(kel.KelCommand("PRA"), 0);
  CHECK_EQ(kel.KelGetError(), 11);

  // The Vb form copies the message with its NUL into the caller's buffer: 86 chars, no more.
  char buffer[100];
  std::memset(buffer, 'x', sizeof buffer);
  CHECK_EQ(kel.KelGetErrorMessageVb(buffer), 1);
  CHECK_EQ(std::string(buffer), kLongestMessage);
  CHECK_EQ(std::strlen(buffer), 85u);
  CHECK_EQ(buffer[86], 'x');

  // The plain form returns the library's one copy, the same address every call.
  const char* first = kel.KelGetErrorMessage();
  const char* second = kel.KelGetErrorMessage();
  CHECK(first == second);
  CHECK_EQ(std::string(second), kLongestMessage);
  CHECK_EQ(kel.KelGetError(), 11);  // reading changes nothing

  CHECK_EQ(kel.KelCommand("PRA"), 1);
  CHECK_EQ(kel.KelGetErrorMessageVb(buffer), 1);
  CHECK_EQ(buffer[0], '\0');
}

}  // namespace
}  // namespace kelwin
