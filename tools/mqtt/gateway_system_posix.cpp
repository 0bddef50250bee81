// SPDX-License-Identifier: MIT
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "gateway_system.h"

namespace mqtt_gateway::sys {
namespace {

// Holds SIGINT and SIGTERM pending so that the main thread can collect them as a return value, and
// checks the password file's mode bits. CatchStopRequests and WaitForStopRequest share this one
// set: a signal waited for but not blocked would end the process by its default action instead.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

// Signals are taken by sigtimedwait, never by a handler inside a library call.
void CatchStopRequests() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool WaitForStopRequest(int milliseconds) {
  const sigset_t signals = StopSignals();
  // 1500 ms becomes 1 s and 500000000 ns; the nanosecond field has to stay below one second.
  const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000};
  return sigtimedwait(&signals, nullptr, &wait) >= 0;
}

void Stopped() {}

std::string HostName() {
  char host[256] = "";
  // The last byte is held back and stays zero, so a name cut short still ends.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return host;
}

bool PasswordFileIsPrivate(const std::string& path, std::string* error, std::string* warning) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *error = "cannot read the password file " + path;
    return false;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  if ((status.st_mode & S_IRWXO) != 0) {
    *error = "the password file " + path + " is open to every user (mode " + mode +
             "): chmod o-rwx it (0600 or 0640)";
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IWGRP)) != 0)
    *warning = "the password file " + path + " is readable by its group (mode " + mode +
               "): 0600 keeps it to its owner";
  return true;
}

bool HasTls() { return true; }

}  // namespace mqtt_gateway::sys
