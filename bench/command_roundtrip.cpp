// Latency of one command transaction over the pty: KelCommand("PRA") against the simulator.
#include <algorithm>
#include <vector>

#include "bench_support.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  kelsim::Simulator sim;
  bench::OpenSimulator(sim);
  std::vector<double> micros;
  micros.reserve(rounds);
  const double cpu0 = bench::CpuSeconds();
  const double wall0 = bench::WallSeconds();
  for (int i = 0; i < rounds; ++i) {
    const double t0 = bench::WallSeconds();
    if (KelCommand("PRA") != 1) {
      std::fprintf(stderr, "round %d failed: %d %s\n", i, KelGetError(), KelGetErrorMessage());
      return 1;
    }
    micros.push_back((bench::WallSeconds() - t0) * 1e6);
  }
  const double wall = bench::WallSeconds() - wall0;
  std::sort(micros.begin(), micros.end());
  std::printf("%d round trips: median %.0f us, p99 %.0f us, max %.0f us; %.0f commands/s; cpu %.1f%% of a core "
              "(library and simulator together)\n",
              rounds, micros[rounds / 2], micros[rounds * 99 / 100], micros.back(), rounds / wall,
              100.0 * (bench::CpuSeconds() - cpu0) / wall);
  PortClose();
  return 0;
}
