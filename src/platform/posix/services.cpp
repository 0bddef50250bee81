// The seam on Linux: termios serial ports, poll() with an eventfd to wake the receive thread,
// CLOCK_MONOTONIC ticks, and stderr for diagnostics.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/port.h"

namespace kel::platform {
namespace {

// Only trivially destructible state here: the library's unload runs after static destructors.
// The port's own descriptor is the handle the callers pass; this keeps what goes with it.
struct OpenPortState {
  int wakeFd;
  WriteBound write;
  std::atomic<bool> hungUp;
};
OpenPortState gPort = {-1, {0, 0}, {false}};

pthread_mutex_t gReplyMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gReplyCondition = PTHREAD_COND_INITIALIZER;
bool gReplyRaised = false;

bool SpeedFor(int32_t baudRate, speed_t* speed) {
  switch (baudRate) {
    case 300: *speed = B300; return true;
    case 1200: *speed = B1200; return true;
    case 2400: *speed = B2400; return true;
    case 4800: *speed = B4800; return true;
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    default: return false;
  }
}

tcflag_t CharacterSizeFlag(uint8_t byteSize) {
  switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

void SetModemLines(int fd, unsigned long request, int lines) {
  (void)ioctl(fd, request, &lines);  // ptys and some adapters have no modem lines
}

// A pty keeps TIOCEXCL for as long as its master is open, so a holder that was killed would lock
// out every later opener but root; a real device drops the flag at its last close.
bool IsPseudoTerminal(int fd) {
  char name[64];
  return ttyname_r(fd, name, sizeof name) == 0 && std::strncmp(name, "/dev/pts/", 9) == 0;
}

void ReportOpenFailure(int32_t portNumber, const char* path, const char* reason) {
  char line[512];
  std::snprintf(line, sizeof line, "\nUnable to open COM%d (%s): %s\n", static_cast<int>(portNumber), path,
                reason);
  DebugOutput(line);
}

}  // namespace

PortHandle OpenPort(int32_t portNumber) {
  char variable[32];
  std::snprintf(variable, sizeof variable, "KEL900_COM%d", static_cast<int>(portNumber));
  char fallback[32];
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    if (portNumber < 1) return kInvalidPort;
    std::snprintf(fallback, sizeof fallback, "/dev/ttyS%d", static_cast<int>(portNumber - 1));
    path = fallback;
  }
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ReportOpenFailure(portNumber, path, std::strerror(errno));
    return kInvalidPort;
  }
  // flock holds against every opener that honours it, root included, and the kernel lets go of it
  // when its holder dies; TIOCEXCL also stops plain opens by other users. Lock first so a refused
  // open never touches the owner's tty.
  if (!isatty(fd)) {
    ReportOpenFailure(portNumber, path, "not a terminal device");
    close(fd);
    return kInvalidPort;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ReportOpenFailure(portNumber, path,
                      errno == EWOULDBLOCK ? "in use by another process" : std::strerror(errno));
    close(fd);
    return kInvalidPort;
  }
  if (!IsPseudoTerminal(fd)) (void)ioctl(fd, TIOCEXCL);
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    ReportOpenFailure(portNumber, path, std::strerror(errno));
    (void)ioctl(fd, TIOCNXCL);
    close(fd);
    return kInvalidPort;
  }
  gPort.wakeFd = wakeFd;
  gPort.write = {0, 0};
  gPort.hungUp.store(false);
  return fd;
}

void PreparePort(PortHandle port, WriteBound write) {
  gPort.write = write;
  (void)tcflush(port, TCIOFLUSH);
}

bool ApplyLineSettings(PortHandle port, const LineSettings& line) {
  termios tio{};
  if (tcgetattr(port, &tio) != 0) return false;
  speed_t speed;
  if (!SpeedFor(line.baudRate, &speed)) return false;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CharacterSizeFlag(line.byteSize) | CREAD | CLOCAL;
  switch (line.parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (line.stopBits != 0) tio.c_cflag |= CSTOPB;
  if (line.ctsRtsFlow) tio.c_cflag |= CRTSCTS;
  if (line.xonXoffFlow) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VSTART] = 0x11;
  tio.c_cc[VSTOP] = 0x13;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(port, TCSANOW, &tio) != 0) {
    char line[160];
    std::snprintf(line, sizeof line, "\nLine settings refused: %s\n", std::strerror(errno));
    DebugOutput(line);
    return false;
  }
  SetModemLines(port, TIOCMBIS, line.ctsRtsFlow ? 0 : TIOCM_RTS);
  return true;
}

void ChangePortSpeed(PortHandle port, int32_t baudRate, WriteBound write) {
  gPort.write = write;
  termios tio{};
  speed_t speed;
  if (!SpeedFor(baudRate, &speed) || tcgetattr(port, &tio) != 0) return;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  (void)tcsetattr(port, TCSANOW, &tio);
}

void RaiseDtr(PortHandle port) { SetModemLines(port, TIOCMBIS, TIOCM_DTR); }
void DropDtr(PortHandle port) { SetModemLines(port, TIOCMBIC, TIOCM_DTR); }
void PurgePort(PortHandle port) { (void)tcflush(port, TCIOFLUSH); }

void ClosePort(PortHandle port) {
  // A pty keeps TIOCEXCL after this descriptor closes while its master stays open: release it.
  (void)ioctl(port, TIOCNXCL);
  close(port);
  if (gPort.wakeFd >= 0) close(gPort.wakeFd);
  gPort.wakeFd = -1;
}

void ForgetPort(PortHandle port) {
  // The descriptors are shared with the opener's: closing this copy changes nothing for it (the
  // flock goes with the open file, which the opener still holds).
  close(port);
  if (gPort.wakeFd >= 0) close(gPort.wakeFd);
  gPort.wakeFd = -1;
}

WriteOutcome WritePort(PortHandle port, const uint8_t* data, int32_t length, int32_t* written) {
  *written = 0;
  if (length <= 0) return WriteOutcome::CompletedAtOnce;
  ssize_t n = write(port, data, static_cast<size_t>(length));
  if (n == length) {
    *written = length;
    return WriteOutcome::CompletedAtOnce;
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) return WriteOutcome::FailedToStart;
  // The rest goes out as the line drains, within the write bound.
  int32_t total = n > 0 ? static_cast<int32_t>(n) : 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long long budgetMs = static_cast<long long>(gPort.write.msPerByte) * length + gPort.write.constantMs;
  while (total < length) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= budgetMs) break;
    const int waitMs = static_cast<int>(budgetMs - elapsed);
    pollfd p{port, POLLOUT, 0};
    const int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    n = write(port, data + total, static_cast<size_t>(length - total));
    if (n > 0) {
      total += static_cast<int32_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  *written = total;
  return WriteOutcome::Pended;
}

bool CreateReceiverEvent() { return true; }
void CloseReceiverEvent() {}
bool ArmReceiveEvents(PortHandle) { return true; }

WaitOutcome WaitForReceivedOrWake(PortHandle port) {
  pollfd fds[2] = {{gPort.wakeFd, POLLIN, 0}, {port, POLLIN, 0}};
  // Once the device has gone away only the wake-up is awaited: a hung-up tty polls readable forever.
  const nfds_t count = gPort.hungUp.load() ? 1 : 2;
  const int ready = poll(fds, count, -1);
  if (ready <= 0) return WaitOutcome::Woken;
  if (fds[0].revents != 0) return WaitOutcome::Woken;
  if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    gPort.hungUp.store(true);
    return WaitOutcome::Woken;
  }
  return (fds[1].revents & POLLIN) != 0 ? WaitOutcome::Received : WaitOutcome::Woken;
}

void WakeReceiver(PortHandle) {
  // The counter stays non-zero, so every later wait ends at once too.
  const uint64_t one = 1;
  (void)!write(gPort.wakeFd, &one, sizeof one);
}

uint32_t ReadQueued(PortHandle port, uint8_t* destination, uint32_t most, bool* pended) {
  *pended = false;
  // With VMIN and VTIME 0 a read takes what is queued, up to `most`, and returns 0 when nothing is:
  // no count has to be asked for first. A device that went away fails the read (EIO).
  const ssize_t n = read(port, destination, most);
  if (n > 0) return static_cast<uint32_t>(n);
  if (n < 0 && errno != EAGAIN && errno != EINTR) gPort.hungUp.store(true);
  return 0;
}

namespace {
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};
ThreadStart gThreadStart;  // one receive thread at a time

void* RunThread(void*) {
  gThreadStart.body(gThreadStart.argument);
  return nullptr;
}
}  // namespace

bool StartThread(void (*body)(void*), void* argument, ThreadHandle* handle) {
  gThreadStart = {body, argument};
  // The receive thread takes no signals: the application's handlers run on its own threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int failed = pthread_create(&thread, nullptr, RunThread, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failed != 0) return false;
  *handle = static_cast<ThreadHandle>(thread);
  return true;
}

void AwaitThreadEnd(ThreadHandle handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SleepMilliseconds(uint32_t ms) {
  timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void SleepUntilTick(uint32_t tick) {
  // The tick is the monotonic clock in whole milliseconds, so it reaches `tick` at an exact instant
  // of that clock: sleep to that instant rather than for a count of whole milliseconds.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowMs = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  const int32_t ahead = static_cast<int32_t>(tick - static_cast<uint32_t>(nowMs));
  if (ahead <= 0) return;
  const uint64_t targetMs = nowMs + static_cast<uint64_t>(ahead);
  const timespec target{static_cast<time_t>(targetMs / 1000u), static_cast<long>(targetMs % 1000u) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
  }
}

namespace {
// getpid() is a system call on every use; the link asks on every write. The id is kept, and a
// forked child forgets the copy it inherited.
std::atomic<uint32_t> gProcessId{0};
pthread_once_t gForkHandlerOnce = PTHREAD_ONCE_INIT;
void ForgetProcessId() { gProcessId.store(0, std::memory_order_relaxed); }
void InstallForkHandler() { (void)pthread_atfork(nullptr, nullptr, ForgetProcessId); }
}  // namespace

uint32_t CurrentProcessId() {
  uint32_t id = gProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    pthread_once(&gForkHandlerOnce, InstallForkHandler);
    id = static_cast<uint32_t>(getpid());
    gProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

void LowerReplySignal() {
  pthread_mutex_lock(&gReplyMutex);
  gReplyRaised = false;
  pthread_mutex_unlock(&gReplyMutex);
}

void RaiseReplySignal() {
  pthread_mutex_lock(&gReplyMutex);
  gReplyRaised = true;
  pthread_mutex_unlock(&gReplyMutex);
  // Signalled after the unlock, so the woken caller finds the mutex free instead of blocking on it.
  pthread_cond_signal(&gReplyCondition);
}

void AwaitReplySignal(uint32_t ms) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&gReplyMutex);
  int result = 0;
  while (!gReplyRaised && result == 0) result = pthread_cond_clockwait(&gReplyCondition, &gReplyMutex, CLOCK_MONOTONIC, &until);
  pthread_mutex_unlock(&gReplyMutex);
}

void PumpMessages() {}  // no per-thread window message queue on Linux

void DebugOutput(const char* text) {
  const char* setting = std::getenv("KEL900_DEBUG");
  if (setting != nullptr && *setting != '\0' && std::strcmp(setting, "0") != 0) std::fputs(text, stderr);
}

void ShowMessageBox(const char* text, const char* caption) { std::fprintf(stderr, "%s: %s\n", caption, text); }

}  // namespace kel::platform
