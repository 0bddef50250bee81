// Shared set-up for the benchmarks: a simulator reachable as COM7, opened through the library.
#pragma once
#include <sys/resource.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kel900.h"
#include "kelsim/simulator.h"

namespace bench {

inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void OpenSimulator(kelsim::Simulator& sim) {
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator did not start\n");
    std::exit(1);
  }
  setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
  if (PortOpen(7) != 1) {
    std::fprintf(stderr, "PortOpen failed: %s\n", KelGetErrorMessage());
    std::exit(1);
  }
}

}  // namespace bench
