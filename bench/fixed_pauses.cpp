// SPDX-License-Identifier: MIT
// How long the calls with a fixed pause take past that pause: PortOpen and PortClose (300 ms),
// MotorReset (100 ms, with 4 transactions), KelResetADC (200 ms, with 3 transactions). One line per
// call:
//   pause call=NAME nominal_ms=P transactions=T calls=K median_over_ms=X min_over_ms=Y
//   max_over_ms=Z
// "over" is the call's wall time minus P, its transactions and its open or close work included; the
// pause alone is best seen in the sleep calls' own durations (scripts/bench.sh runs this under
// strace -T).
#include <functional>
#include <vector>

#include "bench_support.h"

namespace {

void Report(const char* call, double nominalMs, int transactions, std::vector<double> overMs) {
  std::sort(overMs.begin(), overMs.end());
  std::printf(
      "pause call=%s nominal_ms=%.0f transactions=%d calls=%zu median_over_ms=%.2f "
      "min_over_ms=%.2f "
      "max_over_ms=%.2f\n",
      call, nominalMs, transactions, overMs.size(), overMs[overMs.size() / 2], overMs.front(),
      overMs.back());
}

double MillisecondsOf(const std::function<int32_t()>& call) {
  const double t0 = bench::WallSeconds();
  if (call() != 1) {
    std::fprintf(stderr, "call failed: %d %s\n", KelGetError(), KelGetErrorMessage());
    std::exit(1);
  }
  return (bench::WallSeconds() - t0) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10;
  std::string target;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = bench::ParseCount(argv[++i]);
    } else if (argv[i][0] != '-' && target.empty()) {
      target = argv[i];
    } else {
      calls = 0;
    }
  }
  if (calls <= 0) {
    std::fprintf(stderr, "usage: %s [--calls N] [TARGET]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<kelsim::Simulator> sim;
  bench::OpenBenchPort(target, sim);

  std::vector<double> openOver, closeOver, resetOver, adcOver;
  for (int i = 0; i < calls; ++i) {
    closeOver.push_back(MillisecondsOf(PortClose) - 300);
    openOver.push_back(MillisecondsOf([] { return PortOpen(bench::kBenchPort); }) - 300);
  }
  for (int i = 0; i < calls; ++i)
    resetOver.push_back(MillisecondsOf([] { return MotorReset(0); }) - 100);
  for (int i = 0; i < calls; ++i) adcOver.push_back(MillisecondsOf(KelResetADC) - 200);
  Report("PortOpen", 300, 0, openOver);
  Report("PortClose", 300, 0, closeOver);
  Report("MotorReset", 100, 4, resetOver);
  Report("KelResetADC", 200, 3, adcOver);
  PortClose();
  return 0;
}
