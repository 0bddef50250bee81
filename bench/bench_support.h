// SPDX-License-Identifier: MIT
// Shared set-up for the library benchmarks: COM7 named by KEL900_COM7 (a device path, or a network
// port name once the library takes them), or an in-process simulator when no name is given.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_figures.h"
#include "kel900.h"
#include "kelsim/simulator.h"

namespace bench {

constexpr int kBenchPort = 7;

// Opens COM7 on `portName`, or on a fresh in-process simulator (kept in `sim`) when it is empty.
inline void OpenBenchPort(const std::string& portName, std::unique_ptr<kelsim::Simulator>& sim) {
  std::string name = portName;
  if (name.empty()) {
    sim = std::make_unique<kelsim::Simulator>();
    if (!sim->Start()) {
      std::fprintf(stderr, "simulator did not start\n");
      std::exit(1);
    }
    name = sim->DevicePath();
  }
  setenv("KEL900_COM7", name.c_str(), 1);
  if (PortOpen(kBenchPort) != 1) {
    std::fprintf(stderr, "PortOpen(%d) on %s failed: %d %s\n", kBenchPort, name.c_str(),
                 KelGetError(), KelGetErrorMessage());
    std::exit(1);
  }
}

inline void OpenSimulator(kelsim::Simulator& sim) {
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator did not start\n");
    std::exit(1);
  }
  setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
  if (PortOpen(kBenchPort) != 1) {
    std::fprintf(stderr, "PortOpen failed: %s\n", KelGetErrorMessage());
    std::exit(1);
  }
}

}  // namespace bench
