// SPDX-License-Identifier: MIT
#include "transport/open_failure.h"

#include <cstdio>

#include "platform/platform.h"

namespace kel::transport {

void ReportOpenFailure(int32_t portNumber, const char* name, const char* reason) {
  char line[640];
  if (name != nullptr) {
    std::snprintf(line, sizeof line, "\nUnable to open COM%d (%s): %s\n",
                  static_cast<int>(portNumber), name, reason);
  } else {
    std::snprintf(line, sizeof line, "\nUnable to open COM%d: %s\n", static_cast<int>(portNumber),
                  reason);
  }
  platform::DebugOutput(line);
}

}  // namespace kel::transport
