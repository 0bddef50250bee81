// SPDX-License-Identifier: MIT
#include <stdlib.h>

#include "environment.h"

namespace toolcore {

// Sets process variables, replacing earlier values, and numbers default devices from zero: COM 1
// is /dev/ttyS0.
void SetVariable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

std::string DefaultDevice(int comNumber) { return "/dev/ttyS" + std::to_string(comNumber - 1); }

}  // namespace toolcore
