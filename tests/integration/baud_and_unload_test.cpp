// SPDX-License-Identifier: MIT
// Changing the line speed, and closing the port when the library goes away.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "controller/controller.h"
#include "link/serial_link.h"
#include "sim_fixture.h"

namespace kel::testing {
namespace {

using BaudRate = SimulatorTest;
using kelsim::Reply;

TEST_F(BaudRate, AChangeMovesBothEndsAndSendsACrAtTheNewRate) {
  OpenSimPort();
  EXPECT_EQ(KelChangeBaudRate(19200), 1);
  EXPECT_EQ(Lines(), (LineList{"B19200", ""}));
  EXPECT_EQ(sim.BaudRate(), 19200);
  EXPECT_EQ(KelGetBaudRate(), 19200);
  EXPECT_EQ(kel::controller::DefaultController().state.channel.link.line.baudRate, 19200);
  EXPECT_EQ(KelGetError(), -1);
}

TEST_F(BaudRate, TheSameRateSendsNothingEvenWithThePortClosed) {
  OpenSimPort();
  ASSERT_EQ(PortClose(), 1);
  EXPECT_EQ(KelChangeBaudRate(9600), 1);
  EXPECT_EQ(KelGetError(), -1);
  EXPECT_TRUE(sim.RawReceived().empty());
}

TEST_F(BaudRate, ARefusedRateChangesNothing) {
  OpenSimPort();
  sim.ScriptNext(Reply::Error('9'));
  EXPECT_EQ(KelChangeBaudRate(57600), 0);
  EXPECT_EQ(KelGetError(), 9);
  EXPECT_EQ(KelGetBaudRate(), 9600);
  EXPECT_EQ(kel::controller::DefaultController().state.channel.link.line.baudRate, 9600);
  EXPECT_EQ(Lines(), (LineList{"B57600"}));
}

TEST_F(BaudRate, AnUnknownRateIsRequestedButTheLineKeepsItsSpeed) {
  OpenSimPort();
  sim.ScriptNext(Reply::Prompt());  // this controller takes 14400
  EXPECT_EQ(KelChangeBaudRate(14400), 1);
  EXPECT_EQ(KelGetBaudRate(), 14400);
  EXPECT_EQ(kel::controller::DefaultController().state.channel.link.line.baudRate, 9600);
}

bool PortIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

using Unload = SimulatorTest;

TEST_F(Unload, ClosingTheSharedLibraryClosesItsOpenPort) {
  void* library = dlopen(KEL900_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto open = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "PortOpen"));
  auto command = reinterpret_cast<int32_t (*)(const char*)>(dlsym(library, "KelCommand"));
  ASSERT_NE(open, nullptr);
  ASSERT_NE(command, nullptr);
  ASSERT_EQ(open(kSimPort), 1);
  EXPECT_EQ(command("PRA"), 1);
  EXPECT_FALSE(PortIsFree(LinkPath()));
  EXPECT_EQ(dlclose(library), 0);
  EXPECT_TRUE(PortIsFree(LinkPath()));
}

// The exiting process is a fresh one: the test binary run again as a child (only exec is safe in a
// child forked from this threaded process; a thread started there can block for good on a lock
// another thread held at the fork).
constexpr char kExitingChildMarker[] = "KEL900_TEST_EXITING_CHILD";

TEST_F(Unload, AProcessExitingWithAPortOpenEnds) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kExitingChildMarker, "1", 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=UnloadChild.OpensCommandsAndExits",
          static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(PortIsFree(LinkPath()));
}

// The child of the test above: the port it opens is the parent's simulator (KEL900_COM7 is
// inherited). Run on its own, it has nothing to do.
TEST(UnloadChild, OpensCommandsAndExits) {
  if (getenv(kExitingChildMarker) == nullptr) GTEST_SKIP() << "runs as the child of Unload tests";
  const int opened = PortOpen(kSimPort);
  exit(opened == 1 && KelCommand("PRA") == 1 ? 0 : 3);  // the library's unload closes the port
}

}  // namespace
}  // namespace kel::testing
