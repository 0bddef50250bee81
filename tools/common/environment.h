// SPDX-License-Identifier: MIT
// The system's side of COM names: setting a KEL900_COM<n> variable for this process, and the device
// the library opens for COM n while its variable is unset.
#pragma once
#include <string>

namespace toolcore {

// Sets the environment variable `name` to `value` for this process (and the library in it).
void SetVariable(const std::string& name, const std::string& value);

// /dev/ttyS<n-1> on Linux, \\.\COM<n> on Windows.
std::string DefaultDevice(int comNumber);

}  // namespace toolcore
