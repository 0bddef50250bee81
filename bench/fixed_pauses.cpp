// How far the library's fixed pauses run past their nominal length: PortOpen and PortClose (300 ms),
// MotorReset (100 ms and 4 transactions), KelResetADC (200 ms and 3 transactions). The transactions'
// share is taken off with the median KelCommand time measured first. One line per call:
//   pause call=NAME nominal_ms=P calls=K median_over_ms=X min_over_ms=Y max_over_ms=Z
#include <functional>
#include <vector>

#include "bench_support.h"

namespace {

double MedianTransactionMs(int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = bench::WallSeconds();
    if (KelCommand("PRA") != 1) {
      std::fprintf(stderr, "KelCommand failed: %d %s\n", KelGetError(), KelGetErrorMessage());
      std::exit(1);
    }
    ms.push_back((bench::WallSeconds() - t0) * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void Report(const char* call, double nominalMs, std::vector<double> overMs) {
  std::sort(overMs.begin(), overMs.end());
  std::printf("pause call=%s nominal_ms=%.0f calls=%zu median_over_ms=%.2f min_over_ms=%.2f max_over_ms=%.2f\n", call,
              nominalMs, overMs.size(), overMs[overMs.size() / 2], overMs.front(), overMs.back());
}

// Wall time of `call` in ms, minus the nominal pause and `transactions` median transactions.
std::vector<double> Overshoots(int calls, double nominalMs, int transactions, double transactionMs,
                               const std::function<bool()>& call) {
  std::vector<double> over;
  for (int i = 0; i < calls; ++i) {
    const double t0 = bench::WallSeconds();
    if (!call()) {
      std::fprintf(stderr, "call failed: %d %s\n", KelGetError(), KelGetErrorMessage());
      std::exit(1);
    }
    over.push_back((bench::WallSeconds() - t0) * 1e3 - nominalMs - transactions * transactionMs);
  }
  return over;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10;
  std::string target;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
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
  const double transactionMs = MedianTransactionMs(500);
  std::printf("pause transaction_median_ms=%.3f\n", transactionMs);

  std::vector<double> closeOver, openOver;
  for (int i = 0; i < calls; ++i) {
    const double t0 = bench::WallSeconds();
    if (PortClose() != 1) return 1;
    const double t1 = bench::WallSeconds();
    if (PortOpen(bench::kBenchPort) != 1) return 1;
    const double t2 = bench::WallSeconds();
    closeOver.push_back((t1 - t0) * 1e3 - 300);
    openOver.push_back((t2 - t1) * 1e3 - 300);
  }
  Report("PortOpen", 300, openOver);
  Report("PortClose", 300, closeOver);
  Report("MotorReset", 100, Overshoots(calls, 100, 4, transactionMs, [] { return MotorReset(0) == 1; }));
  Report("KelResetADC", 200, Overshoots(calls, 200, 3, transactionMs, [] { return KelResetADC() == 1; }));
  PortClose();
  return 0;
}
