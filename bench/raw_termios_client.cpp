// SPDX-License-Identifier: MIT
// The reference client on the pty: the device opened raw 8N1 at 9600 baud with termios, then
// "PRA\r" and a poll() for the prompt, round after round.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bench_figures.h"
#include "raw_roundtrip.h"

namespace {

int OpenRaw8N1(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
  tio.c_cflag |= CLOCAL | CREAD | CS8;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    close(fd);
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::RoundTripOptions options =
      bench::ParseRoundTripOptions(argc, argv, "raw_termios", true);
  const int fd = OpenRaw8N1(options.target.c_str());
  if (fd < 0) {
    std::perror(options.target.c_str());
    return 1;
  }
  const int result = bench::MeasureRoundTrips(options, [fd] { return bench::RawRoundTrip(fd); });
  close(fd);
  return result;
}
