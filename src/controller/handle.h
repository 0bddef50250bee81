// SPDX-License-Identifier: MIT
// What a handle of the context API is: one controller record, allocated at open.
#pragma once
#include <cstdint>

#include "controller/controller.h"
#include "kel900/controller.h"
#include "transport/transport.h"

struct kel_controller {
  kel::controller::Controller controller;
};

namespace kel::controller {

// kel_open with what the open is given besides the name (tests: a loop:// script).
int32_t OpenHandle(const char* name, int32_t baudRate, const transport::OpenOptions& options,
                   kel_controller** handle);

}  // namespace kel::controller
