// SPDX-License-Identifier: MIT
// The reference client through ser2net: a TCP connection (TCP_NODELAY) to a raw "tcp" accepter,
// then "PRA\r" and a poll() for the prompt, round after round.
#include <unistd.h>

#include "bench_figures.h"
#include "raw_roundtrip.h"

int main(int argc, char** argv) {
  const bench::RoundTripOptions options = bench::ParseRoundTripOptions(argc, argv, "raw_tcp", true);
  const int fd = bench::ConnectTcp(options.target);
  if (fd < 0) {
    std::perror(options.target.c_str());
    return 1;
  }
  const int result = bench::MeasureRoundTrips(options, [fd] { return bench::RawRoundTrip(fd); });
  close(fd);
  return result;
}
