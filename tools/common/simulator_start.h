// SPDX-License-Identifier: MIT
// The built-in simulator of `kelctl --sim` and `kel900-panel --sim`: started on a pty (or, where
// the system has none, a raw TCP port on loopback) and named COM7 of this process.
#pragma once
#include <memory>
#include <string>

namespace kelsim {
class Simulator;
}

namespace toolcore {

inline constexpr int kSimulatorCom = 7;

// The running simulator, or nullptr with the reason in *error.
std::unique_ptr<kelsim::Simulator> StartSimulator(std::string* error);

}  // namespace toolcore
