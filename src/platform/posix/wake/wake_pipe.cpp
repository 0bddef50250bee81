// SPDX-License-Identifier: MIT
// Portable POSIX: a pipe whose write end gets one byte per raise; lowering reads them back.
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/wake_descriptor.h"

namespace kel::platform::posix {
namespace {
bool MakeCloseOnExecNonBlocking(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}
}  // namespace

bool OpenWakeDescriptor(WakeDescriptor* wake) {
  int ends[2];
  *wake = {-1, -1};
  if (pipe(ends) != 0) return false;
  if (!MakeCloseOnExecNonBlocking(ends[0]) || !MakeCloseOnExecNonBlocking(ends[1])) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  *wake = {ends[0], ends[1]};
  return true;
}

void RaiseWakeDescriptor(const WakeDescriptor& wake) {
  const char one = 1;
  (void)!write(wake.writeFd, &one, 1);  // a full pipe is raised already
}

void LowerWakeDescriptor(const WakeDescriptor& wake) {
  char bytes[64];
  while (read(wake.readFd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
  }
}

void CloseWakeDescriptor(WakeDescriptor* wake) {
  if (wake->readFd >= 0) close(wake->readFd);
  if (wake->writeFd >= 0 && wake->writeFd != wake->readFd) close(wake->writeFd);
  *wake = {-1, -1};
}

}  // namespace kel::platform::posix
