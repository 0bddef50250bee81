// SPDX-License-Identifier: MIT
// How a handed-over command changes a motor's entry of the MotorTable.
#include <gtest/gtest.h>

#include "motor/bookkeeping.h"

namespace kel::motor {
namespace {

TEST(MotorStepCount, IsTheNumberAfterTheFirstTwoCharacters) {
  const struct {
    const char* text;
    int32_t steps;
  } cases[] = {{"N 100", 100}, {"N -5", -5}, {"N  +7x", 7},
               {"N100", 0},    {"N 1e3", 1}, {"N", 0},
               {"", 0},        {"N ", 0},    {"N 99999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(StepCountOf(c.text), c.steps) << '"' << c.text << '"';
}

TEST(MotorPosition, MovesWrapAroundInThirtyTwoBitsAndAnUnknownOneStaysUnknown) {
  EXPECT_EQ(MovedPosition(50, 200, 1), 250);
  EXPECT_EQ(MovedPosition(50, 200, 0), -150);
  EXPECT_EQ(MovedPosition(50, -5, 7), 45) << "any direction but 0 counts up";
  EXPECT_EQ(MovedPosition(UnknownPosition, 1, 1), UnknownPosition);
  EXPECT_EQ(MovedPosition(UnknownPosition, 10, 0), UnknownPosition);
  EXPECT_EQ(MovedPosition(2147483646, 1, 1), UnknownPosition) << "a known one may reach it";
  EXPECT_EQ(MovedPosition(2147483646, 2, 1), -2147483647 - 1);
  EXPECT_EQ(MovedPosition(-2147483647 - 1, 1, 0), 2147483647);
  EXPECT_EQ(MovedPosition(-2147483647 - 1, -2147483647 - 1, 1), 0);
}

TEST(MotorRecordCommand, ChangesOnlyWhatTheFirstCharacterNames) {
  MotorTable table = {{1, 1, 1, 1}, {0, 0, 10, 0}, {0, 0, 4, 0},
                      {0, 0, 0, 0}, {1, 1, 1, 1},  {0, 0, 0, 0}};
  const struct {
    const char* text;
    int32_t direction, position, stepCount, jogActive;
  } steps[] = {
      {"G", 1, 14, 4, 0}, {"-", 0, 14, 4, 0},  {"O", 0, 13, 4, 0}, {"N 3", 0, 13, 3, 0},
      {"G", 0, 10, 3, 0}, {"+x", 1, 10, 3, 0}, {"J", 1, 10, 3, 1}, {"", 1, 10, 3, 1},
      {"B", 1, 10, 3, 1}, {"g", 1, 10, 3, 1},  {"O", 1, 11, 3, 1}, {"F 4", 1, 11, 3, 1},
  };
  for (const auto& s : steps) {
    RecordCommand(table, 2, s.text);
    EXPECT_EQ(table.direction[2], s.direction) << s.text;
    EXPECT_EQ(table.position[2], s.position) << s.text;
    EXPECT_EQ(table.stepCount[2], s.stepCount) << s.text;
    EXPECT_EQ(table.jogActive[2], s.jogActive) << s.text;
  }
  EXPECT_EQ(table.position[1], 0);
  EXPECT_EQ(table.prescale[2], 4) << "the last prescale sent";
  EXPECT_EQ(table.triggerEnable[2], 1) << "never touched by a command";
}

TEST(MotorPrescale, IsTheNumberAfterTheLetterWithOrWithoutABlank) {
  const struct {
    const char* text;
    int32_t prescale;
  } cases[] = {{"F 4", 4},
               {"F10", 10},
               {"F  7x", 7},
               {"F+3", 3},
               {"F", kUnknownPrescale},
               {"F x", kUnknownPrescale},
               {"F 0", kUnknownPrescale},
               {"F -2", kUnknownPrescale}};
  for (const auto& c : cases) EXPECT_EQ(PrescaleOf(c.text), c.prescale) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kel::motor
