// SPDX-License-Identifier: MIT
// The reference client on the pty: the device opened raw 8N1 at 9600 baud with termios, then
// "PRA\r" and a poll() for the prompt, round after round.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bench_figures.h"
#include "raw_roundtrip.h"

int main(int argc, char** argv) {
  const bench::RoundTripOptions options =
      bench::ParseRoundTripOptions(argc, argv, "raw_termios", true);
  const int fd = bench::OpenRaw8N1(options.target.c_str());
  if (fd < 0) {
    std::perror(options.target.c_str());
    return 1;
  }
  const int result = bench::MeasureRoundTrips(options, [fd] { return bench::RawRoundTrip(fd); });
  close(fd);
  return result;
}
