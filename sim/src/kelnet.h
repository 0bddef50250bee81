// SPDX-License-Identifier: MIT
// KELNET addressing: after "PCSA128" every port A write is an address byte for the RS-485 bus.
#pragma once

#include <vector>

#include "kelsim/simulator.h"

namespace kelsim {

inline KelnetSelection DecodeKelnetByte(int byte) {
  const int b = byte & 0xFF;
  return KelnetSelection{b & 31, (b >> 5) & 3, b >> 7, true};
}

class KelnetBus {
 public:
  void OnSpecialConfigure(int value) {
    pcsaValues_.push_back(value);
    // 132 prepares the bus and 128 switches port A over to addressing.
    addressing_ = value == 128;
  }
  void OnPortAWrite(int byte) {
    if (!addressing_) return;
    writes_.push_back(byte & 0xFF);
    selection_ = DecodeKelnetByte(byte);
  }
  const std::vector<int>& PcsaValues() const { return pcsaValues_; }
  const std::vector<int>& Writes() const { return writes_; }
  KelnetSelection Selection() const { return selection_; }

 private:
  std::vector<int> pcsaValues_;
  std::vector<int> writes_;
  bool addressing_ = false;
  KelnetSelection selection_{0, 0, 0, false};
};

}  // namespace kelsim
