// SPDX-License-Identifier: MIT
// The tools' core (tools/common): the limits and their refusals, the COM numbers, the liveness
// rule and its back-off, and stopping motors from any state, the last two through the real library
// over a pty against the simulator.
#include <stdlib.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller_session.h"
#include "kel900.h"
#include "kel900/controller.h"
#include "kelsim/simulator.h"
#include "parse.h"
#include "port_names.h"
#include "tool_limits.h"

namespace {

TEST(ToolLimits, RatesComeFromTheLibraryAndRefusalsNameFieldAndRange) {
  EXPECT_EQ(toolcore::LineRates(),
            (std::vector<int>{300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
  EXPECT_EQ(toolcore::ProbeOrder().front(), 9600);
  EXPECT_EQ(toolcore::ProbeOrder()[1], 115200);
  std::string refusal;
  EXPECT_EQ(toolcore::ParseLineRate("19200", "--baud", &refusal), 19200);
  for (const char* rate : {"1920", "19250", "0", "-9600", "0x2580", " 9600"}) {
    EXPECT_FALSE(toolcore::ParseLineRate(rate, "--baud", &refusal)) << rate;
    EXPECT_EQ(refusal, "--baud must be one of " + toolcore::LineRateList() + ", not " + rate);
  }
  EXPECT_FALSE(toolcore::ParseIntIn("4", "motor", 0, 3, &refusal));
  EXPECT_EQ(refusal, "motor must be 0..3, not 4");
  EXPECT_FALSE(toolcore::ParseIntIn("2", "e0", 0, 1, &refusal));
  EXPECT_EQ(refusal, "e0 must be 0 or 1, not 2");
  EXPECT_EQ(toolcore::ParseIntIn("+3", "motor", 0, 3, &refusal), 3);
}

TEST(PortNames, ComNumbersStayWithinTheLibrarysRangeAndNamesAreReused) {
  for (int n = 1; n <= toolcore::kHighestComNumber; ++n)
    unsetenv(("KEL900_COM" + std::to_string(n)).c_str());
  EXPECT_EQ(toolcore::ComNumberFor("255"), 255);
  for (const char* refused : {"0", "256", "", "00"}) EXPECT_FALSE(toolcore::ComNumberFor(refused));
  setenv("KEL900_COM1", "/dev/ttyUSB9", 1);
  EXPECT_EQ(toolcore::ComNumberFor("/dev/ttyUSB9"), 1);  // the one that names it already
  EXPECT_EQ(toolcore::ComNumberFor("socket://127.0.0.1:1"), 2);
  EXPECT_EQ(toolcore::ComNumberFor("socket://127.0.0.1:1"), 2);
  for (int n = 3; n <= toolcore::kHighestComNumber; ++n)
    setenv(("KEL900_COM" + std::to_string(n)).c_str(), "taken", 1);
  EXPECT_FALSE(toolcore::ComNumberFor("/dev/ttyUSB7"));  // every number taken: refused, not 256
}

TEST(Liveness, WhatCountsAsNoAnswer) {
  const struct {
    int32_t code;
    const char* message;
    bool none, maybe;
  } cases[] = {
      {26, "COM port timed out", true, false},
      {25, "Commands cannot be sent before a COM port is open", true, false},
      {35, "COM port is NOT open", true, false},
      {36, "Unable to open COM port", true, false},
      {50, " Error of Communication ", true, true},  // port A: a time-out or a refusal
      {40, " Error of Communication ", true, true},
      {40, "Motor Control Chip is NOT Ready", false, false},
      {1, "KEL900-X reports error: Syntax error", false, false},
      {43, "MotorAbort Fail", false, false},
      {-1, "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolcore::NoAnswer(c.code, c.message), c.none) << c.code << " " << c.message;
    EXPECT_EQ(toolcore::MaybeNoAnswer(c.code, c.message), c.maybe) << c.code << " " << c.message;
  }
}

TEST(Liveness, TheBackOffDoublesUpToTenSeconds) {
  toolcore::BackOff backOff;
  std::vector<double> delays;
  delays.reserve(7);
  for (int i = 0; i < 7; ++i) delays.push_back(backOff.Next());
  EXPECT_EQ(delays, (std::vector<double>{0.5, 1, 2, 4, 8, 10, 10}));
  backOff.Reset();
  EXPECT_EQ(backOff.Next(), 0.5);
}

TEST(MotionRecord, ARawWriteToPortBOrCMayMoveAnyMotor) {
  const struct {
    const char* line;
    bool all;
  } cases[] = {{"PWB5", true}, {" pwc28", true}, {"\rPCB127", true}, {"pCc0", true},
               {"PRB", false}, {"PWA1", false},  {"PW", false},      {"", false}};
  for (const auto& c : cases) {
    toolcore::MotionRecord record;
    record.NoteRawLine(c.line);
    EXPECT_EQ(record.Motors(), c.all ? 15u : 0u) << c.line;
  }
  toolcore::MotionRecord record;
  record.Started(2);
  record.Started(0);
  record.Stopped(2);
  EXPECT_EQ(record.Motors(), 1u);
}

// The library in this process, the simulator on a pty as COM7.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
  }
  void TearDown() override { PortClose(); }
  kelsim::Simulator sim;
};

TEST_F(SessionTest, AnOpenIsLiveOnlyOnceTheControllerAnswers) {
  sim.SetSilent(true);
  toolcore::OpenOutcome silent = toolcore::OpenController(7, 9600);
  EXPECT_TRUE(silent.opened);
  EXPECT_FALSE(silent.answered);
  EXPECT_EQ(silent.code, toolcore::kTimedOut);
  EXPECT_NE(silent.Describe(7).find("does not answer"), std::string::npos) << silent.Describe(7);
  toolcore::Session session;
  session.Opened(silent, 100);
  EXPECT_EQ(session.State(), toolcore::Liveness::NotAnswering);
  EXPECT_EQ(session.NextOpenAt(), 100.5);

  setenv("KEL900_COM8", "/nonexistent/tty", 1);
  const toolcore::OpenOutcome absent = toolcore::OpenController(8, 9600);
  EXPECT_FALSE(absent.opened);
  EXPECT_EQ(absent.reason, "no such device");
  EXPECT_FALSE(absent.hint.empty());
  session.Opened(absent, 101);
  EXPECT_EQ(session.State(), toolcore::Liveness::Closed);
  EXPECT_EQ(session.NextOpenAt(), 102);  // doubled

  sim.SetSilent(false);
  session.Opened(toolcore::OpenController(7, 9600), 103);
  EXPECT_EQ(session.State(), toolcore::Liveness::Live);
  EXPECT_TRUE(std::isinf(session.NextOpenAt()));
}

// Port A's communication error (50) is a time-out or a refusal: an empty line tells which.
TEST_F(SessionTest, PortAsErrorCountsOnlyWhenTheControllerIsSilent) {
  toolcore::Session session;
  session.Opened(toolcore::OpenController(7, 9600), 0);
  ASSERT_EQ(session.State(), toolcore::Liveness::Live);
  sim.ScriptNext(kelsim::Reply::Error('2'));  // the controller refuses the read
  ASSERT_EQ(IOPortRead(), -1);
  EXPECT_EQ(KelGetError(), toolcore::kCommunicationFailed);
  EXPECT_EQ(session.Observe(KelGetError(), KelGetErrorMessage(), 1), toolcore::Liveness::Live);
  sim.SetSilent(true);
  ASSERT_EQ(IOPortRead(), -1);
  EXPECT_EQ(session.Observe(KelGetError(), KelGetErrorMessage(), 2),
            toolcore::Liveness::NotAnswering);
  EXPECT_EQ(session.NextOpenAt(), 2.5);
  session.Lose(2);
  EXPECT_EQ(session.State(), toolcore::Liveness::Closed);
}

// A new process's record has every trigger disabled, and an abort is refused then: stop and
// stop-all enable what they need.
TEST_F(SessionTest, StopAndStopAllWorkFromAnyState) {
  sim.SetTimeScale(0.01);  // the moves outlast the test
  ASSERT_EQ(PortOpen(7), 1);
  ASSERT_EQ(MotorInit(), 1);
  ASSERT_EQ(MotorTrigger(1, 1, 1, 1), 1);
  ASSERT_EQ(MotorNumberStep(0, 100000), 1);
  ASSERT_EQ(MotorGo(0), 1);
  ASSERT_EQ(MotorJog(1), 1);
  ASSERT_EQ(MotorJog(2), 1);
  ASSERT_TRUE(sim.Motor(0).moving);
  ASSERT_EQ(MotorPause(1), 1);  // motor 1's trigger disabled: MotorStop alone is refused
  ASSERT_EQ(MotorStop(1), 0);
  EXPECT_EQ(KelGetError(), toolcore::kMotorAbortFailed);

  const toolcore::MotorStop one = toolcore::StopMotor(1);
  EXPECT_TRUE(one.ok) << one.code << " " << one.message;
  EXPECT_FALSE(sim.Motor(1).jogging);

  const std::vector<toolcore::MotorStop> all = toolcore::StopAllMotors();
  EXPECT_TRUE(toolcore::AllStopped(all)) << toolcore::DescribeStops(all);
  EXPECT_EQ(toolcore::DescribeStops(all), "motors 0, 1, 2, 3 stopped");
  for (int m = 0; m < toolcore::kMotors; ++m) {
    EXPECT_FALSE(sim.Motor(m).moving) << m;
    EXPECT_FALSE(sim.Motor(m).jogging) << m;
  }
  EXPECT_EQ(MotorGetTrigMask(), 15);  // the stopped motors' triggers enabled again
  EXPECT_EQ(sim.TriggerMask(), 0);
}

// Each session on a handle of its own: a stop, a loss and a reopen reach its controller alone,
// and the default controller is never touched.
TEST(HandleSessionTest, EachSessionStopsAndLosesOnlyItsOwnController) {
  kelsim::Simulator first, second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  first.SetTimeScale(0.01);  // the jogs outlast the test
  second.SetTimeScale(0.01);
  setenv("KEL900_COM7", first.DevicePath().c_str(), 1);
  setenv("KEL900_COM9", second.DevicePath().c_str(), 1);
  toolcore::Session sessions[] = {toolcore::Session(toolcore::Link::OwnHandle()),
                                  toolcore::Session(toolcore::Link::OwnHandle())};
  const int coms[] = {7, 9};
  for (int i = 0; i < 2; ++i) {
    toolcore::Link& link = sessions[i].Controller();
    sessions[i].Opened(toolcore::OpenController(link, coms[i], 9600), 0);
    ASSERT_EQ(sessions[i].State(), toolcore::Liveness::Live);
    ASSERT_EQ(kel_motor_init(link.Handle()), KEL_OK);
    ASSERT_EQ(kel_motor_trigger(link.Handle(), 1, 1, 1, 1), KEL_OK);
    ASSERT_EQ(kel_motor_jog(link.Handle(), 1), KEL_OK);
    ASSERT_EQ(kel_motor_enable(link.Handle(), 1, 0), KEL_OK);  // paused: a plain abort is refused
    sessions[i].Motion().Started(1);
  }

  const toolcore::MotorStop stop = toolcore::StopMotor(sessions[1].Controller(), 1);
  EXPECT_TRUE(stop.ok) << stop.code << " " << stop.message;
  EXPECT_TRUE(first.Motor(1).jogging);
  EXPECT_FALSE(second.Motor(1).jogging);

  // A silent controller lost: its motors get their try, its handle closes, later calls find it
  // closed without reaching any controller.
  first.SetSilent(true);
  EXPECT_FALSE(sessions[0].Controller().Command(""));
  EXPECT_EQ(
      sessions[0].Observe(sessions[0].Controller().Code(), sessions[0].Controller().Message(), 1),
      toolcore::Liveness::NotAnswering);
  sessions[0].Lose(1);
  EXPECT_EQ(sessions[0].Controller().Handle(), nullptr);
  EXPECT_FALSE(sessions[0].Controller().Command("PRA"));
  EXPECT_EQ(sessions[0].Controller().Code(), toolcore::kPortNotOpen);
  int32_t value = -1;
  EXPECT_TRUE(sessions[1].Controller().Command("PRA", &value));
  EXPECT_EQ(sessions[1].State(), toolcore::Liveness::Live);

  first.SetSilent(false);
  EXPECT_TRUE(toolcore::OpenController(sessions[0].Controller(), 7, 9600).answered);
  EXPECT_NE(sessions[0].Controller().Handle(), nullptr);
  // The second port is held by the other handle: a third open of it is refused.
  toolcore::Link third = toolcore::Link::OwnHandle();
  const toolcore::OpenOutcome held = toolcore::OpenController(third, 9, 9600);
  EXPECT_FALSE(held.opened);
  EXPECT_EQ(held.code, toolcore::kOpenFailed);
  for (toolcore::Session& session : sessions) session.Release();
  unsetenv("KEL900_COM9");
}

}  // namespace
