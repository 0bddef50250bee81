// SPDX-License-Identifier: MIT
// The default controller's state is one record: every part, whatever a program did to it, is back
// at its load state after the one reset the tests rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "channel/channel.h"
#include "controller/controller.h"
#include "kel900.h"
#include "transport/loop/loop.h"

namespace kel::testing {
namespace {

class NoAnswers final : public transport::loop::Script {
 public:
  void Heard(const std::string&, uint32_t, transport::loop::Controller&) override {}
};

TEST(LibraryState, ReturnToLoadStateResetsEveryPart) {
  controller::ControllerState& state = controller::DefaultController().state;
  channel::Channel& ch = state.channel;
  api::LibraryStatus& status = ch.status;
  // Change each part of the record the way calls do.
  api::StoreError(status, api::Failure::PortTimedOut);
  status.lastValue = 17;
  status.lastAnalogValue = 291;
  status.interruptLatchH = 1;
  EXPECT_STREQ(KelGetErrorMessage(), "COM port timed out");
  EXPECT_EQ(PortConfigure(250, 19250), 0);  // no such device: configured all the same
  EXPECT_EQ(KelGetPort(), 250);
  state.motors.position[2] = 40;
  state.motors.direction[1] = 0;
  state.motors.prescale[3] = 4;
  state.portA.directionMask = 0x0F;
  ch.transactions.ledgerMayBeBehind = true;
  ch.replies.BeginTransaction();
  ch.replies.OpenLine(0, 100, 1000);
  const uint8_t prompt[] = {'>'};
  ch.replies.Append(prompt, 1, 101);
  ASSERT_EQ(ch.replies.AnsweredCount(), 1);
  ch.replies.OpenLine(1, 102, 1000);
  NoAnswers silent;
  controller::InstallLoopScript(&silent);

  controller::ReturnToLoadState();

  EXPECT_EQ(KelGetError(), 0);
  EXPECT_STREQ(KelGetErrorMessage(), "");
  EXPECT_EQ(KelGetValue(), 0);
  EXPECT_EQ(KelGetAnalogValue(), 0);
  EXPECT_EQ(KelIntStatusH(), 0);
  EXPECT_EQ(KelGetPort(), 1);
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(ch.link.line.baudRate, 9600);
  EXPECT_FALSE(link::LinkOpen(ch.link));
  EXPECT_EQ(KelCommand("PRA"), 0);  // never configured again
  EXPECT_EQ(KelGetError(), 25);
  for (int motor = 0; motor < motor::kMotorCount; ++motor) {
    EXPECT_EQ(state.motors.position[motor], motor::UnknownPosition);
    EXPECT_EQ(state.motors.direction[motor], 1);
    EXPECT_EQ(state.motors.prescale[motor], 0);
  }
  EXPECT_EQ(state.portA.directionMask, 0);
  EXPECT_FALSE(ch.transactions.ledgerMayBeBehind);
  EXPECT_EQ(ch.replies.AnsweredCount(), 0);
  uint32_t untilWriteOff = 0;
  EXPECT_EQ(ch.replies.OwedLines(103, &untilWriteOff), 0);
  EXPECT_FALSE(link::TraceOn(ch.trace));
  // The script given for the next loop:// open is gone: the plain controller answers.
  EXPECT_EQ(ch.link.options.loopScript, nullptr);
  setenv("KEL900_COM9", "loop://", 1);
  ASSERT_EQ(PortOpen(9), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(PortClose(), 1);
  unsetenv("KEL900_COM9");
}

}  // namespace
}  // namespace kel::testing
