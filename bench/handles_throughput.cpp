// SPDX-License-Identifier: MIT
// Throughput of the context API: command round trips (kel_command "PRA") of one handle on one
// thread against four handles on four threads, each handle on a simulator of its own, beside four
// raw termios clients on the same four ptys (the same scaling with no library in between). The
// three are interleaved run by run, so that machine noise falls on each alike.
//
//   kel900_bench_handles [--runs N] [--rounds N] LINK1 LINK2 LINK3 LINK4
//
// Each run: one handle, then four handles, then one raw client, then four raw clients, each doing
// `rounds` round trips per thread; the order rotates with the run. Prints each run's transactions
// per second and the medians:
//   bench handles runs=R one_per_s=X four_per_s=Y scaling=Y/X raw_one_per_s=.. raw_four_per_s=..
//   raw_scaling=..
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "kel900/controller.h"
#include "raw_roundtrip.h"

namespace {

constexpr int kHandles = 4;

struct Options {
  int runs = 9;
  int rounds = 1000;
  std::vector<std::string> links;
};

[[noreturn]] void Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--runs N] [--rounds N] LINK1 LINK2 LINK3 LINK4\n", program);
  std::exit(2);
}

// Round trips per second of `threads` threads, thread i running `rounds` round trips of
// `roundTrip(i)`; 0 when one failed.
template <typename RoundTrip>
double Throughput(int threads, int rounds, RoundTrip roundTrip) {
  std::atomic<bool> failed{false};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < rounds && !failed.load(); ++i) {
        if (!roundTrip(t)) failed.store(true);
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const double start = bench::WallSeconds();
  go.store(true);
  for (std::thread& worker : workers) worker.join();
  const double seconds = bench::WallSeconds() - start;
  return failed.load() ? 0.0 : threads * rounds / seconds;
}

double HandlesThroughput(const Options& options, int count) {
  kel_controller* handles[kHandles] = {};
  for (int i = 0; i < count; ++i) {
    if (kel_open(options.links[static_cast<size_t>(i)].c_str(), 9600, &handles[i]) != KEL_OK) {
      std::fprintf(stderr, "cannot open %s\n", options.links[static_cast<size_t>(i)].c_str());
      std::exit(1);
    }
  }
  const double perSecond = Throughput(count, options.rounds, [&](int t) {
    return kel_command(handles[t], "PRA", nullptr) == KEL_OK;
  });
  for (int i = 0; i < count; ++i) kel_close(handles[i]);
  return perSecond;
}

double RawThroughput(const Options& options, int count) {
  int fds[kHandles] = {-1, -1, -1, -1};
  for (int i = 0; i < count; ++i) {
    fds[i] = bench::OpenRaw8N1(options.links[static_cast<size_t>(i)].c_str());
    if (fds[i] < 0) {
      std::fprintf(stderr, "cannot open %s raw\n", options.links[static_cast<size_t>(i)].c_str());
      std::exit(1);
    }
  }
  const double perSecond =
      Throughput(count, options.rounds, [&](int t) { return bench::RawRoundTrip(fds[t]); });
  for (int i = 0; i < count; ++i) close(fds[i]);
  return perSecond;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      options.runs = bench::ParseCount(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
      options.rounds = bench::ParseCount(argv[++i]);
    } else if (argv[i][0] != '-') {
      options.links.push_back(argv[i]);
    } else {
      Usage(argv[0]);
    }
  }
  if (options.links.size() != kHandles || options.runs < 1 || options.rounds < 1) Usage(argv[0]);

  std::vector<double> one, four, rawOne, rawFour, scaling, rawScaling;
  for (int run = 0; run < options.runs; ++run) {
    double figures[4] = {};
    for (int k = 0; k < 4; ++k) {
      const int which = (k + run) % 4;
      switch (which) {
        case 0:
          figures[0] = HandlesThroughput(options, 1);
          break;
        case 1:
          figures[1] = HandlesThroughput(options, kHandles);
          break;
        case 2:
          figures[2] = RawThroughput(options, 1);
          break;
        default:
          figures[3] = RawThroughput(options, kHandles);
          break;
      }
    }
    if (figures[0] <= 0 || figures[1] <= 0 || figures[2] <= 0 || figures[3] <= 0) {
      std::fprintf(stderr, "run %d: a round trip failed\n", run);
      return 1;
    }
    one.push_back(figures[0]);
    four.push_back(figures[1]);
    rawOne.push_back(figures[2]);
    rawFour.push_back(figures[3]);
    scaling.push_back(figures[1] / figures[0]);
    rawScaling.push_back(figures[3] / figures[2]);
    std::printf("run %d: one %.0f/s four %.0f/s (x%.2f); raw one %.0f/s four %.0f/s (x%.2f)\n", run,
                figures[0], figures[1], figures[1] / figures[0], figures[2], figures[3],
                figures[3] / figures[2]);
  }
  std::printf(
      "bench handles runs=%d one_per_s=%.0f four_per_s=%.0f scaling=%.2f raw_one_per_s=%.0f "
      "raw_four_per_s=%.0f raw_scaling=%.2f\n",
      options.runs, Median(one), Median(four), Median(scaling), Median(rawOne), Median(rawFour),
      Median(rawScaling));
  return 0;
}
