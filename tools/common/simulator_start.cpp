// SPDX-License-Identifier: MIT
#include "simulator_start.h"

#include "environment.h"
#include "kelsim/simulator.h"

namespace toolcore {

// Starts the simulator, trying loopback TCP only when Start() fails, then points KEL900_COM7 at
// its device path; the caller owns the result, and a failure leaves the variable alone.
std::unique_ptr<kelsim::Simulator> StartSimulator(std::string* error) {
  auto simulator = std::make_unique<kelsim::Simulator>();
  if (!simulator->Start() && !simulator->StartTcp("127.0.0.1", 0, false, nullptr)) {
    if (error != nullptr) *error = "the simulator could not start";
    return nullptr;
  }
  SetVariable("KEL900_COM" + std::to_string(kSimulatorCom), simulator->DevicePath());
  return simulator;
}

}  // namespace toolcore
