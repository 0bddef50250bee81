// SPDX-License-Identifier: MIT
// The serial link against hostile surroundings: a line that stops taking bytes, forked children,
// a holder that is killed, and opens that fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/controller.h"
#include "link/serial_link.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

// The simulator's pty seen from a descriptor of the test's own (root opens a pty whatever its
// flags).
class SlaveSide {
 public:
  explicit SlaveSide(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~SlaveSide() {
    if (fd_ >= 0) {
      (void)tcflow(fd_, TCOON);
      close(fd_);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

using WriteBound = SimulatorTest;

struct StalledWriteCase {
  int32_t openRate;
  int32_t lineRate;  // after KelChangeBaudRate (the same: no change)
  int32_t bytes;
};

class StalledWrite : public SimulatorTest,
                     public ::testing::WithParamInterface<StalledWriteCase> {};

// A line that takes no more bytes (output suspended, as a peer's flow control would) never holds a
// write past its bound, and the bound is that of the rate the line runs at.
TEST_P(StalledWrite, EndsWithinTheBoundOfTheLineRate) {
  const StalledWriteCase& c = GetParam();
  ASSERT_EQ(PortConfigure(kSimPort, c.openRate), 1);
  if (c.lineRate != c.openRate) {
    ASSERT_EQ(KelChangeBaudRate(c.lineRate), 1);
  }
  SlaveSide slave(sim.SlavePath());
  ASSERT_GE(slave.fd(), 0);
  ASSERT_EQ(tcflow(slave.fd(), TCOOFF), 0);
  std::string data(static_cast<size_t>(c.bytes), 'x');
  int32_t sent = -1;
  const transport::WriteBound bound = link::WriteBoundFor(c.lineRate);
  const long long boundMs = static_cast<long long>(bound.msPerByte) * c.bytes + bound.constantMs;
  const long long took = MillisecondsOf([&] {
    EXPECT_EQ(link::WriteBlock(controller::DefaultController().state.channel.link,
                               reinterpret_cast<const uint8_t*>(data.data()), c.bytes, &sent),
              1);
  });
  EXPECT_EQ(sent, 0);
  EXPECT_GE(took, boundMs - 1);
  EXPECT_LT(took, boundMs + 5000);
  ASSERT_EQ(tcflow(slave.fd(), TCOON), 0);
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, StalledWrite,
                         ::testing::Values(StalledWriteCase{9600, 9600, 20},
                                           StalledWriteCase{115200, 115200,
                                                            60},              // no per-byte part
                                           StalledWriteCase{9600, 300, 10}),  // after a change down
                         [](const auto& info) { return "n" + std::to_string(info.index); });

TEST_F(WriteBound, ACommandOnAStalledLineFailsAsATimeOutInsteadOfBlocking) {
  ASSERT_EQ(PortConfigure(kSimPort, 115200), 1);
  SlaveSide slave(sim.SlavePath());
  ASSERT_EQ(tcflow(slave.fd(), TCOOFF), 0);
  EXPECT_LT(MillisecondsOf([] { EXPECT_EQ(KelCommand("PRA"), 0); }), 20000);
  EXPECT_EQ(KelGetError(), 26);
  ASSERT_EQ(tcflow(slave.fd(), TCOON), 0);
  // Once the line takes bytes again the port works as before.
  sim.ClearLog();
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(Lines().back(), "PRA");
}

// A forked child's calls into the library, and its exit, leave the parent's port and receiver
// alone.
enum class ChildEnd { CloseThenExit, ReconfigureThenExit, PlainExit };

std::string NameOfEnd(ChildEnd end) {
  switch (end) {
    case ChildEnd::CloseThenExit:
      return "CloseThenExit";
    case ChildEnd::ReconfigureThenExit:
      return "ReconfigureThenExit";
    default:
      return "PlainExit";
  }
}

class ForkedChild : public SimulatorTest, public ::testing::WithParamInterface<ChildEnd> {};

double ProcessCpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

TEST_P(ForkedChild, NeverTouchesTheParentsPortOrReceiver) {
  OpenSimPort();
  ASSERT_TRUE(link::LinkOpenInThisProcess(controller::DefaultController().state.channel.link));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    if (link::LinkOpenInThisProcess(controller::DefaultController().state.channel.link))
      failures |= 1;
    const uint8_t line[] = {'P', 'R', 'A', '\r'};
    if (link::WriteBlock(controller::DefaultController().state.channel.link, line, 4) != 0)
      failures |= 2;
    // In this process no port is open: a command is refused before anything is written.
    if (KelCommand("PRA") != 0 || KelGetError() != 25) failures |= 16;
    switch (GetParam()) {
      case ChildEnd::CloseThenExit:
        if (PortClose() != 1) failures |= 4;
        break;
      case ChildEnd::ReconfigureThenExit:  // the parent holds the port: refused, and nothing moved
        if (PortConfigure(kSimPort, 19200) != 0 || KelGetError() != 36) failures |= 8;
        break;
      case ChildEnd::PlainExit:
        break;
    }
    exit(failures);  // the library's unload runs here
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_TRUE(sim.RawReceived().empty());
  SlaveSide slave(sim.SlavePath());
  termios tio{};
  ASSERT_EQ(tcgetattr(slave.fd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  // The receive thread still sleeps (a stray wake-up would make it spin) and still reads.
  const double before = ProcessCpuMilliseconds();
  usleep(300 * 1000);
  EXPECT_LT(ProcessCpuMilliseconds() - before, 150.0);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(Lines(), (LineList{"PRA"}));
  EXPECT_EQ(PortClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ForkedChild,
                         ::testing::Values(ChildEnd::CloseThenExit, ChildEnd::ReconfigureThenExit,
                                           ChildEnd::PlainExit),
                         [](const auto& info) { return NameOfEnd(info.param); });

using ExclusiveOpen = SimulatorTest;

// A holder keeps a second opener out while it lives; killed, it leaves the pty free for everybody.
// The holder is the test binary run afresh (exec): a thread started in a child forked from this
// threaded process could block for good on a lock another thread held at the fork.
constexpr char kHolderReadyFd[] = "KEL900_TEST_HOLDER_READY_FD";

TEST_F(ExclusiveOpen, AKilledHolderLeavesThePtyFreeWhileALiveOneKeepsItsPort) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    setenv(kHolderReadyFd, std::to_string(ready[1]).c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=ExclusiveOpenHolder.OpensAndWaits",
          static_cast<char*>(nullptr));
    _exit(4);
  }
  close(ready[1]);
  char opened = 0;
  ASSERT_EQ(read(ready[0], &opened, 1), 1);
  close(ready[0]);
  EXPECT_EQ(opened, 'y');

  EXPECT_EQ(PortOpen(kSimPort), 0);
  EXPECT_EQ(KelGetError(), 36);

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  {
    SlaveSide slave(sim.SlavePath());
    int exclusive = -1;
    ASSERT_EQ(ioctl(slave.fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
  }
  if (geteuid() == 0) {  // an ordinary user can open it too
    ASSERT_EQ(chmod(sim.SlavePath().c_str(), 0666), 0);
    const pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      const int fd = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(user, &status, 0), user);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(PortOpen(kSimPort), 1);
  EXPECT_EQ(KelCommand("PRA"), 1);
  EXPECT_EQ(PortClose(), 1);
}

// The holder of the test above: opens the parent's simulator port (KEL900_COM7 is inherited), says
// so on the inherited pipe, and waits to be killed. Run on its own, it has nothing to do.
TEST(ExclusiveOpenHolder, OpensAndWaits) {
  const char* fd = getenv(kHolderReadyFd);
  if (fd == nullptr) GTEST_SKIP() << "runs as the holder of ExclusiveOpen tests";
  const char opened = PortOpen(kSimPort) == 1 ? 'y' : 'n';
  ASSERT_EQ(write(static_cast<int>(std::strtol(fd, nullptr, 10)), &opened, 1), 1);
  for (;;) pause();
}

struct DebugSettingCase {
  const char* setting;  // nullptr: unset
  bool reported;
};

class OpenFailureReason : public ::testing::TestWithParam<DebugSettingCase> {};

TEST_P(OpenFailureReason, NamesTheDeviceAndTheSystemsReasonWhenDebugOutputIsOn) {
  setenv("KEL900_COM9", "/nonexistent/tty9", 1);
  if (GetParam().setting != nullptr) {
    setenv("KEL900_DEBUG", GetParam().setting, 1);
  } else {
    unsetenv("KEL900_DEBUG");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(PortOpen(9), 0);
  const std::string output = ::testing::internal::GetCapturedStderr();
  unsetenv("KEL900_DEBUG");
  EXPECT_EQ(KelGetError(), 36);
  EXPECT_STREQ(KelGetErrorMessage(), "Unable to open COM port");
  if (GetParam().reported) {
    EXPECT_NE(output.find("/nonexistent/tty9"), std::string::npos) << output;
    EXPECT_NE(output.find(std::strerror(ENOENT)), std::string::npos) << output;
  } else {
    EXPECT_EQ(output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, OpenFailureReason,
                         ::testing::Values(DebugSettingCase{"1", true},
                                           DebugSettingCase{"yes", true},
                                           DebugSettingCase{"0", false},
                                           DebugSettingCase{"", false},
                                           DebugSettingCase{nullptr, false}),
                         [](const auto& info) { return "n" + std::to_string(info.index); });

}  // namespace
}  // namespace kel::testing
