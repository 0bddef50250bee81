// SPDX-License-Identifier: MIT
// COM numbers and the devices they name, as the library reads them: COM n is the device in
// KEL900_COM<n> when that variable is set, else /dev/ttyS<n-1> (\\.\COM<n> on Windows).
#pragma once
#include <map>
#include <optional>
#include <string>

namespace toolcore {

// The COM number for --port's text: a decimal number as it is; anything else names a device (or any
// name the library takes in KEL900_COM<n>): a KEL900_COM<n> that already names it is reused, else
// the lowest n whose variable is unset is set to it. nullopt for an empty text, a number outside
// 1..255, or a name when every COM number up to 255 is taken.
std::optional<int> ComNumberFor(const std::string& port);

// What the library opens for COM n.
std::string DeviceOf(int comNumber);

// n -> value for every KEL900_COM<n> that is set and not empty.
std::map<int, std::string> ComMappings();

}  // namespace toolcore
