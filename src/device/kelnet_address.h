// SPDX-License-Identifier: MIT
// The KELNET address byte put on port A: bits 0-4 the module address, bits 5-6 the IC, bit 7
// broadcast. Pure logic, no I/O.
#pragma once
#include <cstdint>

#include "api/status.h"

namespace kel::device {

struct AddressByte {
  bool valid;
  api::Failure failure;  // when not valid: the first argument that is out of range
  int32_t byte;          // when valid: 32..255
};

// Tests in this order: address 0..31, IC 1..3, broadcast 0 or 1.
constexpr AddressByte ComposeAddressByte(int32_t address, int32_t ic, int32_t broadcast) {
  if (address < 0 || address > 31) return {false, api::Failure::KelnetAddressOutOfRange, 0};
  if (ic < 1 || ic > 3) return {false, api::Failure::KelnetIcOutOfRange, 0};
  if (broadcast != 0 && broadcast != 1) return {false, api::Failure::KelnetBroadcastNotBool, 0};
  return {true, api::Failure::Count, address + 32 * ic + 128 * broadcast};
}

}  // namespace kel::device
