// SPDX-License-Identifier: MIT
// Opening, configuring and closing the COM port through the exports. (Another opener of the same
// device: port_management_linux_test.cpp.)
#include <cstdlib>
#include <string>

#include "sim_fixture.h"

#ifndef _WIN32
#include "controller/controller.h"
#include "link/serial_link.h"
#endif

namespace kel::testing {
namespace {

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

using PortManagement = SimulatorTest;

// The speed the PC side of the line runs at. A raw TCP port leaves the line at the server's rate,
// whatever the library asks for: nothing to check there.
template <typename Simulator>
void ExpectLineRate([[maybe_unused]] Simulator& sim, int32_t rate) {
#ifdef _WIN32
  if (PortKind() == "raw-tcp") return;
  EXPECT_EQ(sim.LineRate(), rate);
#else
  EXPECT_EQ(kel::controller::DefaultController().state.channel.link.line.baudRate, rate);
#endif
}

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
  SetEnvironment("KEL900_COM9", "/nonexistent/tty");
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
  EXPECT_EQ(KelCommand("PRA"), 1);
  ExpectLineRate(sim, GetParam().lineBaud);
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
  ExpectLineRate(sim, 57600);
  ASSERT_EQ(PortOpen(kSimPort), 1);  // closes the open link first
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(KelCommand("PRB"), 1);
  ExpectLineRate(sim, 9600);
}

}  // namespace
}  // namespace kel::testing
