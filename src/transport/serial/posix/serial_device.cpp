// SPDX-License-Identifier: MIT
// The local serial device on POSIX: a termios tty, poll() on it and a wake descriptor for the
// receive thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/wake_descriptor.h"
#include "transport/kinds.h"
#include "transport/open_failure.h"
#include "transport/serial/posix/parity_flags.h"

namespace kel::transport {
namespace {

// A wait on the caller's thread is cut into polls of at most this long.
constexpr uint32_t kLongestPollMs = 1 << 30;

// One per open port, allocated at open and released at close.
struct SerialDevice {
  int fd;
  platform::posix::WakeDescriptor wake;
  WriteBound write;
  std::atomic<bool> hungUp;
};

SerialDevice& DeviceOf(Port& port) { return *static_cast<SerialDevice*>(port.state); }

bool SpeedFor(int32_t baudRate, speed_t* speed) {
  switch (baudRate) {
    case 300:
      *speed = B300;
      return true;
    case 1200:
      *speed = B1200;
      return true;
    case 2400:
      *speed = B2400;
      return true;
    case 4800:
      *speed = B4800;
      return true;
    case 9600:
      *speed = B9600;
      return true;
    case 19200:
      *speed = B19200;
      return true;
    case 38400:
      *speed = B38400;
      return true;
    case 57600:
      *speed = B57600;
      return true;
    case 115200:
      *speed = B115200;
      return true;
    default:
      return false;
  }
}

tcflag_t CharacterSizeFlag(uint8_t byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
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

bool ApplyLineSettings(int fd, const LineSettings& line) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  speed_t speed;
  if (!SpeedFor(line.baudRate, &speed)) return false;
  tcflag_t parityFlags = 0;
  if (!serial::ParityFlagsFor(line.parity, &parityFlags)) return false;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | serial::ParityFlagMask() | CSTOPB | CRTSCTS);
  tio.c_cflag |= CharacterSizeFlag(line.byteSize) | CREAD | CLOCAL | parityFlags;
  if (line.stopBits != 0) tio.c_cflag |= CSTOPB;
  if (line.ctsRtsFlow) tio.c_cflag |= CRTSCTS;
  if (line.xonXoffFlow) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VSTART] = 0x11;
  tio.c_cc[VSTOP] = 0x13;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "\nLine settings refused: %s\n", std::strerror(errno));
    platform::DebugOutput(text);
    return false;
  }
  SetModemLines(fd, TIOCMBIS, line.ctsRtsFlow ? 0 : TIOCM_RTS);
  return true;
}

void CloseDevice(Port& port) {
  SerialDevice& device = DeviceOf(port);
  // A pty keeps TIOCEXCL after this descriptor closes while its master stays open: release it.
  (void)ioctl(device.fd, TIOCNXCL);
  close(device.fd);
  device.fd = -1;
  platform::posix::CloseWakeDescriptor(&device.wake);
  delete &device;
}

bool OpenDevice(Port& port, int32_t portNumber, const PortName& name, const LineSettings& line,
                WriteBound write, const OpenOptions&) {
  const char* const path = name.text;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ReportOpenFailure(portNumber, path, std::strerror(errno));
    return false;
  }
  // flock holds against every opener that honours it, root included, and the kernel lets go of it
  // when its holder dies; TIOCEXCL also stops plain opens by other users. Lock first so a refused
  // open never touches the owner's tty.
  if (!isatty(fd)) {
    ReportOpenFailure(portNumber, path, "not a terminal device");
    close(fd);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ReportOpenFailure(portNumber, path,
                      errno == EWOULDBLOCK ? "in use by another process" : std::strerror(errno));
    close(fd);
    return false;
  }
  if (!IsPseudoTerminal(fd)) (void)ioctl(fd, TIOCEXCL);
  platform::posix::WakeDescriptor wake;
  if (!platform::posix::OpenWakeDescriptor(&wake)) {
    ReportOpenFailure(portNumber, path, std::strerror(errno));
    (void)ioctl(fd, TIOCNXCL);
    close(fd);
    return false;
  }
  port.state = new SerialDevice{fd, wake, write, {false}};
  port.id = fd;

  (void)tcflush(fd, TCIOFLUSH);
  if (!ApplyLineSettings(fd, line)) {
    CloseDevice(port);
    return false;
  }
  port.openedAt = platform::TickCount();
  return true;
}

void ChangeRate(Port& port, int32_t baudRate, WriteBound write) {
  SerialDevice& device = DeviceOf(port);
  device.write = write;
  termios tio{};
  speed_t speed;
  if (!SpeedFor(baudRate, &speed) || tcgetattr(device.fd, &tio) != 0) return;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  (void)tcsetattr(device.fd, TCSANOW, &tio);
}

void RaiseDtr(Port& port) { SetModemLines(DeviceOf(port).fd, TIOCMBIS, TIOCM_DTR); }
void DropDtr(Port& port) { SetModemLines(DeviceOf(port).fd, TIOCMBIC, TIOCM_DTR); }
void Purge(Port& port) { (void)tcflush(DeviceOf(port).fd, TCIOFLUSH); }

void Forget(Port& port) {
  // The descriptors are shared with the opener's: closing this copy changes nothing for it (the
  // flock goes with the open file, which the opener still holds).
  SerialDevice& device = DeviceOf(port);
  close(device.fd);
  device.fd = -1;
  platform::posix::CloseWakeDescriptor(&device.wake);
  delete &device;
}

WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written) {
  SerialDevice& device = DeviceOf(port);
  *written = 0;
  if (length <= 0) return WriteOutcome::CompletedAtOnce;
  ssize_t n = write(device.fd, data, static_cast<size_t>(length));
  if (n == length) {
    *written = length;
    return WriteOutcome::CompletedAtOnce;
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) return WriteOutcome::FailedToStart;
  // The rest goes out as the line drains, within the write bound.
  int32_t total = n > 0 ? static_cast<int32_t>(n) : 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long long budgetMs =
      static_cast<long long>(device.write.msPerByte) * length + device.write.constantMs;
  while (total < length) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= budgetMs) break;
    const int waitMs = static_cast<int>(budgetMs - elapsed);
    pollfd p{device.fd, POLLOUT, 0};
    const int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    n = write(device.fd, data + total, static_cast<size_t>(length - total));
    if (n > 0) {
      total += static_cast<int32_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  *written = total;
  return WriteOutcome::Pended;
}

WaitOutcome WaitForReceivedOrWake(Port& port) {
  SerialDevice& device = DeviceOf(port);
  pollfd fds[2] = {{device.wake.readFd, POLLIN, 0}, {device.fd, POLLIN, 0}};
  // Once the device has gone away only the wake-up is awaited: a hung-up tty polls readable
  // forever.
  const nfds_t count = device.hungUp.load() ? 1 : 2;
  const int ready = poll(fds, count, -1);
  if (ready <= 0) return WaitOutcome::Woken;
  if (fds[0].revents != 0) {
    platform::posix::LowerWakeDescriptor(device.wake);  // the closer's wake-up ends the thread
    return WaitOutcome::Woken;
  }
  if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    device.hungUp.store(true);
    return WaitOutcome::Woken;
  }
  return (fds[1].revents & POLLIN) != 0 ? WaitOutcome::Received : WaitOutcome::Woken;
}

void Wake(Port& port) { platform::posix::RaiseWakeDescriptor(DeviceOf(port).wake); }

WaitOutcome AwaitReceived(Port& port, uint32_t ms) {
  SerialDevice& device = DeviceOf(port);
  const int timeout = static_cast<int>(ms > kLongestPollMs ? kLongestPollMs : ms);
  // A hung-up tty polls readable forever: the wait only sleeps.
  pollfd fd{device.fd, POLLIN, 0};
  const int ready = poll(&fd, device.hungUp.load() ? 0 : 1, timeout);
  if (ready == 0) return WaitOutcome::TimedOut;
  if (ready < 0) return WaitOutcome::Woken;
  if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    device.hungUp.store(true);
    return WaitOutcome::Woken;
  }
  return (fd.revents & POLLIN) != 0 ? WaitOutcome::Received : WaitOutcome::Woken;
}

uint32_t ReadQueued(Port& port, uint8_t* destination, uint32_t most, bool* pended) {
  SerialDevice& device = DeviceOf(port);
  *pended = false;
  // With VMIN and VTIME 0 a read takes what is queued, up to `most`, and returns 0 when nothing is:
  // no count has to be asked for first. A device that went away fails the read (EIO).
  const ssize_t n = read(device.fd, destination, most);
  if (n > 0) return static_cast<uint32_t>(n);
  if (n < 0 && errno != EAGAIN && errno != EINTR) device.hungUp.store(true);
  return 0;
}

}  // namespace

const Kind kSerialDevice = {.open = OpenDevice,
                            .changeRate = ChangeRate,
                            .raiseDtr = RaiseDtr,
                            .dropDtr = DropDtr,
                            .purge = Purge,
                            .close = CloseDevice,
                            .forget = Forget,
                            .write = Write,
                            .waitForReceivedOrWake = WaitForReceivedOrWake,
                            .wake = Wake,
                            .readModel = ReadModel::HandedOver,
                            .nudge = Wake,
                            .awaitReceived = AwaitReceived,
                            .readQueued = ReadQueued};

bool DefaultDeviceName(int32_t portNumber, char* name, size_t capacity) {
  if (portNumber < 1) return false;
  std::snprintf(name, capacity, "/dev/ttyS%d", static_cast<int>(portNumber - 1));
  return true;
}

}  // namespace kel::transport
