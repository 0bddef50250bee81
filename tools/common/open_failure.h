// SPDX-License-Identifier: MIT
// Why a port did not open. The library answers only "Unable to open COM port" (36); the tools look
// at the device itself afterwards (stat, access, a non-blocking open and lock test that it undoes
// at once) to say why in words, with a hint.
#pragma once
#include <string>

namespace toolcore {

struct OpenFailure {
  std::string reason;  // e.g. "permission denied"
  std::string hint;    // what to do about it; may be empty
};

OpenFailure DiagnoseOpenFailure(const std::string& device);

}  // namespace toolcore
