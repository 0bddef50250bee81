// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "stop_and_control.h"

namespace kelsim::program {
namespace {

int gSignalFd = -1;
int gControlFd = -1;
std::string gCreatedFifo;

}  // namespace

void CatchStopRequests() {
  // Signals are taken through a signalfd; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  gSignalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  // A reader of our stdout that goes away must not end us before the link is removed.
  signal(SIGPIPE, SIG_IGN);
}

// A FIFO we create (or reuse), opened read-write so that it never reports end-of-file when a
// writer closes it.
bool OpenControl(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) return false;
  } else {
    if (mkfifo(path.c_str(), 0666) != 0) return false;
    gCreatedFifo = path;
  }
  gControlFd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return gControlFd >= 0;
}

void RunUntilStopped(const std::function<void(const std::string& line)>& onLine) {
  std::string pending;  // control text up to the next newline
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{gSignalFd, POLLIN, 0}, pollfd{gControlFd, POLLIN, 0}};
    if (::poll(fds.data(), gControlFd >= 0 ? 2 : 1, -1) < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) return;
    if (gControlFd >= 0 && (fds[1].revents & POLLIN)) {
      std::array<char, 1024> buffer{};
      ssize_t n;
      while ((n = ::read(gControlFd, buffer.data(), buffer.size())) > 0) {
        pending.append(buffer.data(), static_cast<size_t>(n));
      }
      for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        onLine(line);
      }
    }
  }
}

// SIGTERM is blocked in every thread, so it waits for the signalfd read in RunUntilStopped.
void RequestStop() { kill(getpid(), SIGTERM); }

void CloseControl() {
  if (gControlFd >= 0) ::close(gControlFd);
  gControlFd = -1;
  if (!gCreatedFifo.empty()) ::unlink(gCreatedFifo.c_str());
  gCreatedFifo.clear();
}

}  // namespace kelsim::program
