// SPDX-License-Identifier: MIT
// Port A as a digital port: configure, read through the direction mask, write.
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using kelsim::Reply;
using LineList = std::vector<std::string>;

constexpr char kCommunication[] = " Error of Communication ";
constexpr char kNoPort[] = "Commands cannot be sent before a COM port is open";

using PortATest = SimulatorTest;

TEST_F(PortATest, ReadsTheInputsWithTheOutputLinesMaskedOff) {
  OpenSimPort();
  EXPECT_EQ(IOPortConfigure(15), 1);
  EXPECT_EQ(IOPortWrite(5), 1);
  sim.SetPortInputs('A', 0xA0);
  EXPECT_EQ(IOPortRead(), 0xA0);  // the port reads 0xA5: outputs 5 and inputs 0xA0
  EXPECT_EQ(KelGetValue(), 0xA5);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_EQ(Lines(), (LineList{"PCA15", "PWA5", "PRA"}));
  EXPECT_EQ(sim.PortDirection('A'), 15);
  EXPECT_EQ(sim.PortLatch('A'), 5);

  sim.ScriptNext(Reply::Value('A', 255));
  EXPECT_EQ(IOPortRead(), 240);
}

TEST_F(PortATest, OnlyIOPortConfigureSetsTheMask) {
  OpenSimPort();
  EXPECT_EQ(KelInitialize485(), 1);  // configures port A as all outputs, but not the mask
  sim.ScriptNext(Reply::Value('A', 255));
  EXPECT_EQ(IOPortRead(), 255);

  sim.ScriptMatching("PCA.*", {Reply::Error('5')});
  EXPECT_EQ(IOPortConfigure(0x0F), -1);
  EXPECT_EQ(KelGetError(), 50);
  EXPECT_STREQ(KelGetErrorMessage(), kCommunication);
  sim.ScriptNext(Reply::Value('A', 255));
  EXPECT_EQ(IOPortRead(), 240);  // the refused mask applies all the same
}

TEST_F(PortATest, EveryFailedTransactionIsReportedAsCode50) {
  OpenSimPort();
  const struct {
    const char* what;
    int32_t (*call)();
    Reply failure;
  } cases[] = {
      {"write refused", [] { return IOPortWrite(300); },
       Reply::Model()},  // the controller judges 300
      {"configure refused", [] { return IOPortConfigure(-1); }, Reply::Model()},
      {"read, device error 7", [] { return IOPortRead(); }, Reply::Error('7')},
      {"read, unknown device error", [] { return IOPortRead(); }, Reply::Error('x')},
      {"read, no reply", [] { return IOPortRead(); }, Reply::Silence()},
  };
  for (const auto& c : cases) {
    sim.ClearLog();
    if (c.failure.kind == Reply::Kind::Silence) {
      sim.SetSilent(true);
    } else {
      sim.ScriptNext(c.failure);
    }
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(KelGetError(), 50) << c.what;
    EXPECT_STREQ(KelGetErrorMessage(), kCommunication) << c.what;
    sim.SetSilent(false);
  }
  EXPECT_EQ(sim.PortLatch('A'), 0);
}

TEST_F(PortATest, WithoutAnOpenPortNothingIsSent) {
  EXPECT_EQ(IOPortConfigure(15), -1);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_STREQ(KelGetErrorMessage(), kNoPort);
  EXPECT_EQ(IOPortRead(), -1);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_EQ(IOPortWrite(1), -1);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_EQ(sim.RawReceived(), "");

  OpenSimPort();
  sim.ScriptNext(Reply::Value('A', 255));
  EXPECT_EQ(IOPortRead(), 255);  // the refused configure left the mask at 0

  // Closed after an open: the transactions fail, and that is a communication error.
  ASSERT_EQ(PortClose(), 1);
  sim.ClearLog();
  EXPECT_EQ(IOPortConfigure(15), -1);
  EXPECT_EQ(KelGetError(), 50);
  EXPECT_EQ(IOPortRead(), -1);
  EXPECT_EQ(KelGetError(), 50);
  EXPECT_EQ(IOPortWrite(1), -1);
  EXPECT_EQ(KelGetError(), 50);
  EXPECT_EQ(sim.RawReceived(), "");
}

}  // namespace
}  // namespace kel::testing
