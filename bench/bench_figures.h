// SPDX-License-Identifier: MIT
// Timing and the one result line every round-trip client prints, so that scripts/bench.sh can put
// them side by side:
//   bench client=NAME rounds=N median_us=X p99_us=Y max_us=Z cpu_us_per_tx=C
#pragma once
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);  // every thread of the process
  const auto seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
  const auto micros = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
}

// A count given on the command line: a plain non-negative decimal, else -1.
inline int ParseCount(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > 1000000000) return -1;
  return static_cast<int>(value);
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct RoundTripOptions {
  std::string target;  // device path, host:port or port name, as the client takes it
  int rounds = 2000;
  int warmup = 100;
  std::string label;
};

// CLIENT [--rounds N] [--warmup N] [--label NAME] TARGET
inline RoundTripOptions ParseRoundTripOptions(int argc, char** argv, const char* defaultLabel,
                                              bool targetRequired) {
  RoundTripOptions options;
  options.label = defaultLabel;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
      options.rounds = ParseCount(argv[++i]);
    } else if (std::strcmp(argv[i], "--warmup") == 0 && hasValue) {
      options.warmup = ParseCount(argv[++i]);
    } else if (std::strcmp(argv[i], "--label") == 0 && hasValue) {
      options.label = argv[++i];
    } else if (argv[i][0] != '-' && options.target.empty()) {
      options.target = argv[i];
    } else {
      options.rounds = 0;
      break;
    }
  }
  if (options.rounds <= 0 || options.warmup < 0 || (targetRequired && options.target.empty())) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--warmup N] [--label NAME] %s\n", argv[0],
                 targetRequired ? "TARGET" : "[TARGET]");
    std::exit(2);
  }
  return options;
}

// Runs `roundTrip` warmup + rounds times (it returns false on failure) and prints the result line.
template <typename RoundTrip>
int MeasureRoundTrips(const RoundTripOptions& options, RoundTrip roundTrip) {
  for (int i = 0; i < options.warmup; ++i) {
    if (!roundTrip()) {
      std::fprintf(stderr, "%s: warm-up round %d failed\n", options.label.c_str(), i);
      return 1;
    }
  }
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(options.rounds));
  const double cpu0 = CpuSeconds();
  for (int i = 0; i < options.rounds; ++i) {
    const double t0 = WallSeconds();
    if (!roundTrip()) {
      std::fprintf(stderr, "%s: round %d failed\n", options.label.c_str(), i);
      return 1;
    }
    micros.push_back((WallSeconds() - t0) * 1e6);
  }
  const double cpu = CpuSeconds() - cpu0;
  std::sort(micros.begin(), micros.end());
  const size_t n = micros.size();
  std::printf(
      "bench client=%s rounds=%zu median_us=%.1f p99_us=%.1f max_us=%.1f cpu_us_per_tx=%.2f\n",
      options.label.c_str(), n, micros[n / 2], micros[n * 99 / 100], micros.back(),
      cpu * 1e6 / static_cast<double>(n));
  std::fflush(stdout);
  return 0;
}

}  // namespace bench
