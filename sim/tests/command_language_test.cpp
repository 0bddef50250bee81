// SPDX-License-Identifier: MIT
// The controller's command language: replies and error characters, the pin model, the baud
// command and KELNET addressing.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "controller_fixture.h"

namespace kelsim::testing {
namespace {

const std::string kPrompt = "\r\n>";
std::string Error(char c) { return std::string("\r\n?") + c + "\r\n>"; }

struct LineCase {
  const char* line;
  std::string reply;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

// Test names from the line text: "PCA-1" becomes "PCA_1", the empty line "Empty".
std::string LineName(const ::testing::TestParamInfo<LineCase>& info) {
  std::string name = info.param.line;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return (name.empty() ? "Empty" : name) + "_" + std::to_string(info.index);
}

class CommandLanguage : public ControllerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLanguage, AnswersEachLineFromPowerOn) {
  EXPECT_EQ(Run(GetParam().line), GetParam().reply) << '"' << GetParam().line << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLanguage,
    ::testing::Values(
        LineCase{"", kPrompt}, LineCase{"@", kPrompt},
        // configure
        LineCase{"PCA255", kPrompt}, LineCase{"pcb127", kPrompt}, LineCase{"PCC0", kPrompt},
        LineCase{"PCA256", Error('5')}, LineCase{"PCA-1", Error('5')}, LineCase{"PCA", Error('5')},
        LineCase{"PCA1x", Error('5')}, LineCase{"PCA 1", Error('5')}, LineCase{"PCD1", Error('A')},
        LineCase{"PCX1", Error('4')}, LineCase{"PCS1", Error('4')}, LineCase{"PCSA128", kPrompt},
        LineCase{"pcsa132", kPrompt}, LineCase{"PCSA256", Error('5')}, LineCase{"PCSA", Error('5')},
        // write
        LineCase{"PWA255", kPrompt}, LineCase{"pwb-128", kPrompt}, LineCase{"PWC+7", kPrompt},
        LineCase{"PWS60", kPrompt}, LineCase{"PWA256", Error('5')}, LineCase{"pwb-129", Error('5')},
        LineCase{"PWAx", Error('5')}, LineCase{"PWD1", Error('A')}, LineCase{"PWQ1", Error('4')},
        // read
        LineCase{"PRA", "\r\nA=0\r\n>"}, LineCase{"prd", "\r\nD=0\r\n>"},
        LineCase{"PRS", "\r\nS=0\r\n>"}, LineCase{"PRX", Error('4')}, LineCase{"PRA1", Error('1')},
        // baud and the rest
        LineCase{"B19200", kPrompt}, LineCase{"b300", kPrompt}, LineCase{"B1234", Error('9')},
        LineCase{"Bfast", Error('1')}, LineCase{"bogus", Error('1')}, LineCase{"P", Error('1')},
        LineCase{"PZA", Error('1')}, LineCase{"help", Error('1')}, LineCase{"XYZ", Error('1')}),
    LineName);

TEST_F(ControllerTest, PowerOnDirectionsAreThoseTheMotorSetUpLeaves) {
  EXPECT_EQ(controller.PortDirection('A'), 0);
  EXPECT_EQ(controller.PortDirection('B'), 127);
  EXPECT_EQ(controller.PortDirection('C'), 223);
  for (char port : {'A', 'B', 'C'}) EXPECT_EQ(controller.PortLatch(port), 0) << port;
}

TEST_F(ControllerTest, ReadsMixLatchOnOutputsAndInputsElsewhere) {
  controller.SetPortInputs('A', 0xA5);
  Run("PWA255");
  EXPECT_EQ(Read("PRA"), 0xA5) << "all inputs: the latch is not seen";
  Run("PCA15");
  EXPECT_EQ(Read("PRA"), 0xA0 | 0x0F);
  EXPECT_EQ(controller.PortLatch('A'), 255);

  controller.SetPortInputs('D', 0x3C);
  EXPECT_EQ(Read("PRD"), 0x0C) << "port D has four bits";
}

TEST_F(ControllerTest, SignedPortBWritesStoreTheLowByte) {
  Run("pwb-23");  // character 233, as the library sends it
  EXPECT_EQ(controller.PortLatch('B'), 233);
  Run("PWB-1");
  EXPECT_EQ(controller.PortLatch('B'), 255);
}

TEST_F(ControllerTest, BaudCommandRecordsOnlySupportedRates) {
  EXPECT_EQ(controller.BaudRate(), 9600);
  Run("B115200");
  EXPECT_EQ(controller.BaudRate(), 115200);
  Run("B14400");
  EXPECT_EQ(controller.BaudRate(), 115200);
}

TEST_F(ControllerTest, KelnetDecodesPortAWritesOnlyAfterPcsa128) {
  Run("PCA255");
  Run("PWA224");  // before the bus is set up: plain port A
  EXPECT_FALSE(controller.kelnet().Selection().valid);

  Run("PCSA132");
  Run("PWA1");
  Run("PCSA128");
  Run("PWA255");
  KelnetSelection s = controller.kelnet().Selection();
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.address, 31);
  EXPECT_EQ(s.ic, 3);
  EXPECT_EQ(s.broadcast, 1);

  Run("PWA69");
  s = controller.kelnet().Selection();
  EXPECT_EQ(s.address, 5);
  EXPECT_EQ(s.ic, 2);
  EXPECT_EQ(s.broadcast, 0);

  EXPECT_EQ(controller.kelnet().PcsaValues(), (std::vector<int>{132, 128}));
  EXPECT_EQ(controller.kelnet().Writes(), (std::vector<int>{255, 69}));
  EXPECT_EQ(controller.PortLatch('A'), 69);
}

}  // namespace
}  // namespace kelsim::testing
