// SPDX-License-Identifier: MIT
// The library's state is one record: every part, whatever a program did to it, is back at its load
// state after the one reset the tests rely on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/library_state.h"
#include "api/load_state.h"
#include "kel900.h"

namespace kel::testing {
namespace {

TEST(LibraryState, ReturnToLoadStateResetsEveryPart) {
  // Change each part of the record the way calls do.
  api::StoreError(api::Failure::PortTimedOut);
  api::gStatus.lastValue = 17;
  api::gStatus.lastAnalogValue = 291;
  api::gStatus.interruptLatchH = 1;
  EXPECT_STREQ(KelGetErrorMessage(), "COM port timed out");
  EXPECT_EQ(PortConfigure(250, 19250), 0);  // no such device: configured all the same
  EXPECT_EQ(KelGetPort(), 250);
  motor::gMotorTable.position[2] = 40;
  motor::gMotorTable.direction[1] = 0;
  motor::gMotorTable.prescale[3] = 4;
  device::gPortA.directionMask = 0x0F;
  channel::gTransactions.ledgerMayBeBehind = true;
  link::gReplySink.BeginTransaction();
  link::gReplySink.OpenLine(0, 100, 1000);
  const uint8_t prompt[] = {'>'};
  link::gReplySink.Append(prompt, 1, 101);
  ASSERT_EQ(link::gReplySink.AnsweredCount(), 1);
  link::gReplySink.OpenLine(1, 102, 1000);

  api::ReturnToLoadState();

  EXPECT_EQ(KelGetError(), 0);
  EXPECT_STREQ(KelGetErrorMessage(), "");
  EXPECT_EQ(KelGetValue(), 0);
  EXPECT_EQ(KelGetAnalogValue(), 0);
  EXPECT_EQ(KelIntStatusH(), 0);
  EXPECT_EQ(KelGetPort(), 1);
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(link::gLink.line.baudRate, 9600);
  EXPECT_FALSE(link::LinkOpen());
  EXPECT_EQ(KelCommand("PRA"), 0);  // never configured again
  EXPECT_EQ(KelGetError(), 25);
  for (int motor = 0; motor < motor::kMotorCount; ++motor) {
    EXPECT_EQ(motor::gMotorTable.position[motor], motor::UnknownPosition);
    EXPECT_EQ(motor::gMotorTable.direction[motor], 1);
    EXPECT_EQ(motor::gMotorTable.prescale[motor], 0);
  }
  EXPECT_EQ(device::gPortA.directionMask, 0);
  EXPECT_FALSE(channel::gTransactions.ledgerMayBeBehind);
  EXPECT_EQ(link::gReplySink.AnsweredCount(), 0);
  uint32_t untilWriteOff = 0;
  EXPECT_EQ(link::gReplySink.OwedLines(103, &untilWriteOff), 0);
  EXPECT_FALSE(link::TraceOn());
}

}  // namespace
}  // namespace kel::testing
