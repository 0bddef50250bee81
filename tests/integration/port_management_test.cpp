// SPDX-License-Identifier: MIT
// Opening, configuring and closing the COM port through the exports.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "channel/port_settings.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

using PortManagement = SimulatorTest;

TEST_F(PortManagement, OpenTalksAt9600AfterAPauseAndCloseTwiceReports35) {
  EXPECT_GE(MillisecondsOf([] { EXPECT_EQ(PortOpen(kSimPort), 1); }), 300);
  EXPECT_EQ(KelGetPort(), kSimPort);
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(KelGetError(), 0);  // port management never clears the status
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_GE(MillisecondsOf([] { EXPECT_EQ(PortClose(), 1); }), 300);
  EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(PortClose(), 0); }), 300);
  EXPECT_EQ(KelGetError(), 35);
  EXPECT_STREQ(KelGetErrorMessage(), "COM port is NOT open");
}

TEST_F(PortManagement, CloseBeforeAnyOpenReports35) {
  EXPECT_EQ(PortClose(), 0);
  EXPECT_EQ(KelGetError(), 35);
}

TEST_F(PortManagement, ANonexistentPortReports36AndKeepsItsNumber) {
  setenv("KEL900_COM9", "/nonexistent/tty", 1);
  EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(PortOpen(9), 0); }), 300);
  EXPECT_EQ(KelGetError(), 36);
  EXPECT_STREQ(KelGetErrorMessage(), "Unable to open COM port");
  EXPECT_EQ(KelGetPort(), 9);
  EXPECT_EQ(KelCommand("PRA"), 0);  // connection id -1: refused
  EXPECT_EQ(KelGetError(), 25);
  // A later open of an existing port succeeds, and the earlier failure stays in the status.
  EXPECT_EQ(PortOpen(9), 0);
  EXPECT_EQ(PortOpen(kSimPort), 1);
  EXPECT_EQ(KelGetError(), 36);
}

struct RateCase {
  int32_t requested;
  int32_t lineBaud;
};

class PortConfigureRates : public SimulatorTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(PortConfigureRates, RunTheLineAtTheStandardRateAndReportTheRequestedOne) {
  ASSERT_EQ(PortConfigure(kSimPort, GetParam().requested), 1);
  EXPECT_EQ(KelGetBaudRate(), GetParam().requested);
  EXPECT_EQ(channel::gPortSettings.lineBaud, GetParam().lineBaud);
  EXPECT_EQ(KelCommand("PRA"), 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, PortConfigureRates,
                         ::testing::Values(RateCase{19200, 19200}, RateCase{19250, 19200},
                                           RateCase{14400, 9600}, RateCase{99, 9600},
                                           RateCase{0, 9600}, RateCase{-9600, 9600},
                                           RateCase{115200, 115200}),
                         [](const auto& info) {
                           return NameOf(info.index, std::to_string(info.param.requested));
                         });

TEST_F(PortManagement, OpenAfterConfigureReturnsTo9600) {
  ASSERT_EQ(PortConfigure(kSimPort, 57600), 1);
  EXPECT_EQ(channel::gPortSettings.lineBaud, 57600);
  ASSERT_EQ(PortOpen(kSimPort), 1);  // closes the open link first
  EXPECT_EQ(channel::gPortSettings.lineBaud, 9600);
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(KelCommand("PRB"), 1);
}

TEST_F(PortManagement, ASecondOpenerIsRefusedBothWays) {
  ASSERT_EQ(PortOpen(kSimPort), 1);
  const int other = open(LinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {  // root passes TIOCEXCL; the lock still holds
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  }
  ASSERT_EQ(PortClose(), 1);

  // Another application holds the port: the library's open fails.
  const int holder = open(LinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(PortOpen(kSimPort), 0);
  EXPECT_EQ(KelGetError(), 36);
  close(holder);
  EXPECT_EQ(PortOpen(kSimPort), 1);  // released: TIOCEXCL did not stay behind
}

}  // namespace
}  // namespace kel::testing
