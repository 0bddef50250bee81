// SPDX-License-Identifier: MIT
#include <stdlib.h>

#include "environment.h"

namespace toolcore {

// The C runtime's copy of the environment, which getenv (and so the library) reads.
void SetVariable(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

std::string DefaultDevice(int comNumber) { return "\\\\.\\COM" + std::to_string(comNumber); }

}  // namespace toolcore
