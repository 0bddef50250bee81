// SPDX-License-Identifier: MIT
// What the motor functions do with a motor index outside 0..3, a NULL text, and no open COM port.
#include <string>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using MotorArguments = SimulatorTest;

constexpr int32_t kUnknownPosition = 2147483647;

struct IndexedCall {
  const char* name;
  int32_t(KEL_API* call)(int32_t motor);
  int32_t failure;  // the function's failure result
};

// With the exports' calling convention, so that they share the table with the exports themselves.
int32_t KEL_API CommandG(int32_t m) { return MotorCommand(m, "G"); }
int32_t KEL_API NumberStep(int32_t m) { return MotorNumberStep(m, 10); }
int32_t KEL_API Speed(int32_t m) { return MotorSpeed(m, 100, 0, 4); }
int32_t KEL_API DirectionPlus(int32_t m) { return MotorDirection(m, 1); }

const IndexedCall kIndexedCalls[] = {
    {"MotorCommand", CommandG, 0},
    {"MotorGetPosition", MotorGetPosition, kUnknownPosition},
    {"MotorReset", MotorReset, 0},
    {"MotorGetHomeFlag", MotorGetHomeFlag, -1},
    {"MotorGetReadyFlag", MotorGetReadyFlag, -1},
    {"MotorNumberStep", NumberStep, 0},
    {"MotorSpeed", Speed, 0},
    {"MotorDirection", DirectionPlus, 0},
    {"MotorGo", MotorGo, 0},
    {"MotorJog", MotorJog, 0},
    {"MotorPowerOn", MotorPowerOn, 0},
    {"MotorPowerOff", MotorPowerOff, 0},
    {"MotorAbort", MotorAbort, 0},
    {"MotorStop", MotorStop, 0},
    {"MotorPause", MotorPause, 0},
    {"MotorContinue", MotorContinue, 0},
};

TEST_F(MotorArguments, AnIndexOutside0To3IsRefusedBeforeAnythingIsSent) {
  OpenSimPort();
  ASSERT_EQ(MotorInit(), 1);
  ASSERT_EQ(MotorTrigger(1, 0, 1, 0), 1);
  sim.ClearLog();
  for (const IndexedCall& c : kIndexedCalls) {
    for (int32_t motor : {-1, 4, -2147483647 - 1, 2147483647}) {
      EXPECT_EQ(c.call(motor), c.failure) << c.name << " " << motor;
      EXPECT_EQ(KelGetError(), 5) << c.name << " " << motor;
      EXPECT_STREQ(KelGetErrorMessage(),
                   "KEL900-X reports error: Value out of range or syntax error");
    }
  }
  EXPECT_EQ(MotorCommand(0, nullptr), 0);
  EXPECT_EQ(KelGetError(), 5);
  EXPECT_EQ(sim.RawReceived(), "");
  EXPECT_EQ(MotorGetTrigMask(), 5);
  for (int32_t m = 0; m < 4; ++m) EXPECT_EQ(MotorGetPosition(m), 0) << m;
}

TEST_F(MotorArguments, WithoutAnOpenPortEveryMotorFunctionFailsWith25) {
  for (const IndexedCall& c : kIndexedCalls) {
    if (c.call == MotorGetPosition) continue;
    EXPECT_EQ(c.call(1), c.failure) << c.name;
    EXPECT_EQ(KelGetError(), 25) << c.name;
  }
  EXPECT_EQ(MotorInit(), 0);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_EQ(MotorTrigger(1, 1, 1, 1), 0);
  EXPECT_EQ(KelGetError(), 25);
  // The queries that only read the table still answer, and leave the status alone.
  EXPECT_EQ(MotorGetTrigMask(), 2) << "MotorContinue(1) kept its enable";
  EXPECT_EQ(MotorGetPosition(1), kUnknownPosition);
  EXPECT_EQ(KelGetError(), 25);
  EXPECT_TRUE(sim.RawReceived().empty());
}

}  // namespace
}  // namespace kel::testing
