// SPDX-License-Identifier: MIT
// Systems without pseudo-terminals (Windows): the simulator serves TCP only.
#include "line_server.h"

namespace kelsim {

std::unique_ptr<LineServer> StartPtyServer(RawHandler, LineHandler, const std::string&) {
  return nullptr;
}

}  // namespace kelsim
