// SPDX-License-Identifier: MIT
// Another opener of the COM port's device: the library's exclusive lock, seen from outside, and a
// lock held by another application, both through open() and flock() on the simulator's pty.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "sim_fixture.h"

namespace kel::testing {
namespace {

using PortManagement = SimulatorTest;

TEST_F(PortManagement, ASecondOpenerIsRefusedBothWays) {
  ASSERT_EQ(PortOpen(kSimPort), 1);
  const int other = open(LinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {  // root passes TIOCEXCL; the lock still holds
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  }
  ASSERT_EQ(PortClose(), 1);

  // Another application holds the port: the library's open fails.
  const int holder = open(LinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(PortOpen(kSimPort), 0);
  EXPECT_EQ(KelGetError(), 36);
  close(holder);
  EXPECT_EQ(PortOpen(kSimPort), 1);  // released: TIOCEXCL did not stay behind
}

}  // namespace
}  // namespace kel::testing
