// SPDX-License-Identifier: MIT
// Linux: one eventfd serves as both ends.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/posix/wake_descriptor.h"

namespace kel::platform::posix {

bool OpenWakeDescriptor(WakeDescriptor* wake) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  *wake = {fd, fd};
  return fd >= 0;
}

void RaiseWakeDescriptor(const WakeDescriptor& wake) {
  // The counter stays non-zero until it is lowered.
  const uint64_t one = 1;
  (void)!write(wake.writeFd, &one, sizeof one);
}

void LowerWakeDescriptor(const WakeDescriptor& wake) {
  uint64_t count = 0;
  (void)!read(wake.readFd, &count, sizeof count);  // resets the counter; EAGAIN when it is 0
}

void CloseWakeDescriptor(WakeDescriptor* wake) {
  if (wake->readFd >= 0) close(wake->readFd);
  *wake = {-1, -1};
}

}  // namespace kel::platform::posix
