// SPDX-License-Identifier: MIT
// Latency and CPU of one command transaction through the library: KelCommand("PRA"), on the port
// named by TARGET (a pty path or a network port name), or on an in-process simulator without one
// (then the CPU figure includes the simulator's thread).
#include "bench_support.h"

int main(int argc, char** argv) {
  const bench::RoundTripOptions options =
      bench::ParseRoundTripOptions(argc, argv, "library", false);
  std::unique_ptr<kelsim::Simulator> sim;
  bench::OpenBenchPort(options.target, sim);
  const int result = bench::MeasureRoundTrips(options, [] {
    if (KelCommand("PRA") == 1) return true;
    std::fprintf(stderr, "KelCommand failed: %d %s\n", KelGetError(), KelGetErrorMessage());
    return false;
  });
  PortClose();
  return result;
}
