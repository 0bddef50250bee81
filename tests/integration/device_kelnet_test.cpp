// SPDX-License-Identifier: MIT
// KELNET set-up and module addressing on port A, through the exports against the simulated
// controller.
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;
using LineList = std::vector<std::string>;

constexpr char kControllerError5[] = "KEL900-X reports error: Value out of range or syntax error";
constexpr char kTimedOut[] = "COM port timed out";
const LineList kInitialiseLines{"PCA255", "PWA224", "", "PCSA132", "PCSA128", "PWA32", ""};

using KelnetTest = SimulatorTest;

struct AddressCase {
  int32_t address, ic, broadcast;
  const char* line;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.line; }

class KelnetAddress : public SimulatorTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(KelnetAddress, PutsTheAddressByteOnPortAThenAnEmptyLine) {
  const AddressCase& c = GetParam();
  OpenSimPort();
  ASSERT_EQ(KelCommand("PCSA128"), 1);  // the bus takes port A writes as addresses from here on
  sim.ClearLog();
  EXPECT_EQ(KelAddress485(c.address, c.ic, c.broadcast), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(Lines(), (LineList{c.line, ""}));
  const kelsim::KelnetSelection selected = sim.Kelnet();
  EXPECT_TRUE(selected.valid);
  EXPECT_EQ(selected.address, c.address);
  EXPECT_EQ(selected.ic, c.ic);
  EXPECT_EQ(selected.broadcast, c.broadcast);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, KelnetAddress,
    ::testing::Values(AddressCase{31, 3, 1, "PWA255"}, AddressCase{0, 1, 0, "PWA32"},
                      AddressCase{5, 2, 0, "PWA69"}, AddressCase{0, 3, 1, "PWA224"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.line); });

TEST_F(KelnetTest, ArgumentsOutOfRangeAreRefusedInOrderWithNothingSent) {
  const struct {
    int32_t address, ic, broadcast;
    int32_t code;
    const char* message;
  } cases[] = {
      {32, 1, 0, 30, "KELNET address out of range (0..31)"},
      {-1, 1, 0, 30, "KELNET address out of range (0..31)"},
      {40, 0, 7, 30, "KELNET address out of range (0..31)"},
      {0, 0, 0, 31, "KELNET IC out of range (0, 1 or 3 {or BROAD})"},
      {0, 4, 7, 31, "KELNET IC out of range (0, 1 or 3 {or BROAD})"},
      {0, 1, -1, 32, "KELNET Broadcast parameter must be True or False"},
      {31, 3, 2, 32, "KELNET Broadcast parameter must be True or False"},
  };
  OpenSimPort();
  for (const auto& c : cases) {
    EXPECT_EQ(KelAddress485(c.address, c.ic, c.broadcast), 0)
        << c.address << "," << c.ic << "," << c.broadcast;
    EXPECT_EQ(KelGetError(), c.code) << c.address << "," << c.ic << "," << c.broadcast;
    EXPECT_STREQ(KelGetErrorMessage(), c.message);
  }
  EXPECT_EQ(sim.RawReceived(), "");
}

TEST_F(KelnetTest, TheEmptyLineAfterTheAddressDecidesTheResult) {
  OpenSimPort();
  sim.ScriptMatching("PWA.*", {Reply::Error('5')});
  EXPECT_EQ(KelAddress485(1, 1, 0), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_STREQ(KelGetErrorMessage(), "");

  sim.ClearLog();
  sim.ScriptMatching("", {Reply::Error('5')});
  EXPECT_EQ(KelAddress485(1, 1, 0), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_STREQ(KelGetErrorMessage(), kControllerError5);
  EXPECT_EQ(Lines(), (LineList{"PWA33", ""}));
}

TEST_F(KelnetTest, InitialiseSetsUpTheBusAndSelectsModule0OnIc1) {
  OpenSimPort();
  EXPECT_EQ(KelInitialize485(), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(Lines(), kInitialiseLines);
  EXPECT_EQ(sim.PortDirection('A'), 255);
  EXPECT_EQ(sim.PcsaValues(), (std::vector<int>{132, 128}));
  EXPECT_EQ(sim.KelnetWrites(), (std::vector<int>{32}));
  const kelsim::KelnetSelection selected = sim.Kelnet();
  EXPECT_TRUE(selected.valid);
  EXPECT_EQ(selected.address, 0);
  EXPECT_EQ(selected.ic, 1);
  EXPECT_EQ(selected.broadcast, 0);
}

TEST_F(KelnetTest, InitialiseReportsAFailedBusStepAsATimeout) {
  const struct {
    const char* pattern;
    std::vector<Reply> replies;
    int32_t result;
    int32_t code;
    size_t linesSent;
  } cases[] = {
      // The preparation of port A does not count.
      {"PCA255", {Reply::Error('5')}, 1, -1, 7},
      {"PWA224", {Reply::Error('5')}, 1, -1, 7},
      {"", {Reply::Error('5')}, 1, -1, 7},
      // The bus steps fail as a timeout, whatever the controller said.
      {"PCSA132", {Reply::Error('5')}, 0, 26, 4},
      {"PCSA128", {Reply::Error('3')}, 0, 26, 5},
      // The last empty line's own status.
      {"", {Reply::Model(), Reply::Error('5')}, 0, 5, 7},
  };
  OpenSimPort();
  for (const auto& c : cases) {
    sim.ClearLog();
    sim.ClearScripts();
    sim.ScriptMatching(c.pattern, c.replies);
    EXPECT_EQ(KelInitialize485(), c.result) << c.pattern << " " << c.linesSent;
    EXPECT_EQ(KelGetError(), c.code) << c.pattern << " " << c.linesSent;
    if (c.code == 26) {
      EXPECT_STREQ(KelGetErrorMessage(), kTimedOut);
    }
    EXPECT_EQ(Lines(), LineList(kInitialiseLines.begin(), kInitialiseLines.begin() + c.linesSent));
  }
}

TEST_F(KelnetTest, WithoutAnOpenPortAddressingSendsNothing) {
  EXPECT_EQ(KelAddress485(0, 1, 0), 0);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_STREQ(KelGetErrorMessage(), "Commands cannot be sent before a COM port is open");
  EXPECT_EQ(KelAddress485(99, 9, 9), 0);  // the port test comes before the arguments
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_EQ(KelInitialize485(), 0);
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_STREQ(KelGetErrorMessage(), kTimedOut);

  OpenSimPort();
  ASSERT_EQ(PortClose(), 1);
  EXPECT_EQ(KelInitialize485(), 0);
  EXPECT_EQ(KelGetError(), 26);
  EXPECT_EQ(KelAddress485(0, 1, 0), 0);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_EQ(sim.RawReceived(), "");
}

}  // namespace
}  // namespace kel::testing
