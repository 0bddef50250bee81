// SPDX-License-Identifier: MIT
// CPU cost of waiting for a silent controller: KelCommand against a simulator that never answers
// (about 950 ms of reply waits at 9600 baud). A blocking wait costs a few milliseconds of CPU.
#include "bench_support.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? bench::ParseCount(argv[1]) : 5;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
    return 2;
  }
  kelsim::Simulator sim;
  bench::OpenSimulator(sim);
  sim.SetSilent(true);
  double worst = 0;
  for (int i = 0; i < rounds; ++i) {
    const double wall0 = bench::WallSeconds();
    const double cpu0 = bench::CpuSeconds();
    const int result = KelCommand("PRA");
    const double cpu = bench::CpuSeconds() - cpu0;
    const double wall = bench::WallSeconds() - wall0;
    const double share = 100.0 * cpu / wall;
    if (share > worst) worst = share;
    std::printf(
        "silent KelCommand: result %d, code %d, wall %.0f ms, cpu %.2f ms (%.2f%% of a core)\n",
        result, KelGetError(), wall * 1e3, cpu * 1e3, share);
  }
  std::printf("worst: %.2f%% of a core (target: under 5%%)\n", worst);
  PortClose();
  return worst < 5.0 ? 0 : 1;
}
