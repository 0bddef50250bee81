// SPDX-License-Identifier: MIT
// The line rates the library runs a port at (any other rate it leaves the line as it was), in the
// order probe tries them: 9600, the power-on rate, first.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

namespace kelctl {

inline const std::vector<int>& LineRates() {
  static const std::vector<int> rates{9600, 115200, 57600, 38400, 19200, 4800, 2400, 1200, 300};
  return rates;
}

inline bool IsLineRate(int rate) {
  for (const int known : LineRates()) {
    if (known == rate) return true;
  }
  return false;
}

// "300, 1200, ..., 115200", for messages.
inline std::string LineRateList() {
  std::vector<int> ascending = LineRates();
  std::sort(ascending.begin(), ascending.end());
  std::string text;
  for (const int rate : ascending) text += (text.empty() ? "" : ", ") + std::to_string(rate);
  return text;
}

}  // namespace kelctl
