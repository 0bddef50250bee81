// SPDX-License-Identifier: MIT
#include "namespaces.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel::testing {

std::string NamespacesUnavailable(int flags, bool privateMounts) {
  // Tried in a child, so that this process keeps its own namespaces; the child reports the step
  // that failed (1: unshare, 2: the private mount) and its errno through a pipe.
  int report[2];
  if (pipe(report) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    int failure[2] = {0, 0};
    if (unshare(flags) != 0) {
      failure[0] = 1;
    } else if (privateMounts && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure[0] = 2;
    }
    failure[1] = errno;
    (void)!write(report[1], failure, sizeof failure);
    _exit(0);
  }
  close(report[1]);
  int failure[2] = {0, 0};
  const ssize_t got = read(report[0], failure, sizeof failure);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof failure)) return "the namespace probe did not report";
  if (failure[0] == 1)
    return std::string("unshare() is refused here: ") + std::strerror(failure[1]);
  if (failure[0] == 2) {
    return std::string(
               "mount(\"/\", MS_PRIVATE) is refused here (in a chroot whose / is not a "
               "mount point): ") +
           std::strerror(failure[1]);
  }
  return "";
}

}  // namespace kel::testing
