// SPDX-License-Identifier: MIT
// The loop kind keeps the transport seam's contracts, so that the real receive thread can run on
// it: reads within their room, output at its due tick and in order, purge, wake-ups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/virtual_clock.h"
#include "transport/kinds.h"
#include "transport/loop/loop.h"
#include "transport/transport.h"

namespace kel::transport {
namespace {

// Answers each line with "<line>!" in three pieces, 10 ms apart, 100 ms after it was heard.
class EchoLater final : public testing::VirtualClockScript {
 public:
  void Heard(const std::string& line, uint32_t now, loop::Controller& port) override {
    port.Send(line + "!", now + 100, 3, 10);
  }
};

class LoopKind : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KEL900_COM4", "loop://", 1); }
  void TearDown() override {
    if (port_.kind != nullptr) port_.kind->close(port_);
    script_ = nullptr;
    testing::VirtualClock::Stop();
    unsetenv("KEL900_COM4");
  }
  void OpenPort() {
    char name[kPortTextSize];
    ASSERT_TRUE(ResolvePortText(4, name, sizeof name));
    ASSERT_TRUE(Open(port_, 4, name, LineSettings{9600, 8, 0, 0, false, false, false}, {2, 500},
                     OpenOptions{script_}));
    ASSERT_EQ(port_.kind, &kLoop);
    ASSERT_NE(port_.id, kInvalidPort);
  }
  void Write(const std::string& bytes) {
    int32_t written = 0;
    EXPECT_EQ(port_.kind->write(port_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int32_t>(bytes.size()), &written),
              WriteOutcome::CompletedAtOnce);
    EXPECT_EQ(written, static_cast<int32_t>(bytes.size()));
  }
  // Everything readable now, `room` bytes at a time; no read exceeds its room.
  std::string ReadAll(uint32_t room) {
    std::string got;
    uint8_t buffer[8];
    for (;;) {
      bool pended = true;
      const uint32_t n = port_.kind->readQueued(port_, buffer, room, &pended);
      EXPECT_LE(n, room);
      EXPECT_FALSE(pended);
      if (n == 0) return got;
      got.append(reinterpret_cast<const char*>(buffer), n);
    }
  }

  EchoLater echoLater_;  // outlives the port, which TearDown closes
  Port port_{nullptr, nullptr, kInvalidPort};
  loop::Script* script_ = nullptr;  // the script the next open plays
};

TEST_F(LoopKind, WithoutAScriptEveryLineHasABarePromptAtOnce) {
  OpenPort();
  Write("PRA\rPWB1\r");
  EXPECT_EQ(port_.kind->waitForReceivedOrWake(port_), WaitOutcome::Received);
  EXPECT_EQ(ReadAll(1), "\r\n>\r\n>");
}

TEST_F(LoopKind, OutputBecomesReadableAtItsDueTicksInOrder) {
  testing::VirtualClock::Start(0xFFFFFFFFu - 50u);  // the due ticks cross the wrap
  script_ = &echoLater_;
  OpenPort();
  Write("AB\r");
  Write("CD\r");  // due at the same ticks: after the first line's answer
  testing::VirtualClock::Advance(99);
  EXPECT_EQ(ReadAll(8), "");
  testing::VirtualClock::Advance(1);
  EXPECT_EQ(ReadAll(8), "AC");
  testing::VirtualClock::Advance(20);
  EXPECT_EQ(ReadAll(2), "BD!!");
}

TEST_F(LoopKind, PurgeEmptiesWhatWasReceivedAndWakeEndsEveryLaterWait) {
  OpenPort();
  Write("X\r");
  EXPECT_EQ(port_.kind->waitForReceivedOrWake(port_), WaitOutcome::Received);
  port_.kind->purge(port_);
  EXPECT_EQ(ReadAll(8), "");
  port_.kind->wake(port_);
  EXPECT_EQ(port_.kind->waitForReceivedOrWake(port_), WaitOutcome::Woken);
  EXPECT_EQ(port_.kind->waitForReceivedOrWake(port_), WaitOutcome::Woken);
}

}  // namespace
}  // namespace kel::transport
