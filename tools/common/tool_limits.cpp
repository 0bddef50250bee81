// SPDX-License-Identifier: MIT
#include "tool_limits.h"

#include <algorithm>

#include "channel/line_rates.h"

namespace toolcore {

// Holds the analog resolutions and line rates the tools accept, and words the messages for refused
// values. Both lists are function-local statics, built on the first call and shared by reference
// afterwards, so the membership tests, the printed list and the probe order read the same data.
const std::vector<int>& AnalogResolutions() {
  static const std::vector<int> resolutions{8, 10, 12};
  return resolutions;
}

bool IsAnalogResolution(int bits) {
  const std::vector<int>& known = AnalogResolutions();
  return std::find(known.begin(), known.end(), bits) != known.end();
}

const std::vector<int>& LineRates() {
  static const std::vector<int> rates = [] {
    std::vector<int> list;
    for (const kel::channel::StandardRate& standard : kel::channel::kStandardRates)
      list.push_back(standard.rate);
    // LineRateList prints in this order and ProbeOrder walks it backwards, so both rely on the
    // ascending sort.
    std::sort(list.begin(), list.end());
    return list;
  }();
  return rates;
}

bool IsLineRate(int rate) {
  const std::vector<int>& rates = LineRates();
  return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

std::string LineRateList() {
  std::string text;
  for (const int rate : LineRates()) text += (text.empty() ? "" : ", ") + std::to_string(rate);
  return text;
}

std::vector<int> ProbeOrder() {
  std::vector<int> order{9600};
  const std::vector<int>& rates = LineRates();
  for (auto rate = rates.rbegin(); rate != rates.rend(); ++rate) {
    // 9600 is already in front, so skipping it here keeps it from being tried twice.
    if (*rate != 9600) order.push_back(*rate);
  }
  return order;
}

std::string RangeRefusal(const std::string& field, long long low, long long high,
                         const std::string& given) {
  // Adjacent limits read as a choice: 0 and 1 give "0 or 1", 0 and 3 give "0..3".
  const std::string range = high == low + 1 ? std::to_string(low) + " or " + std::to_string(high)
                                            : std::to_string(low) + ".." + std::to_string(high);
  return field + " must be " + range + ", not " + given;
}

std::string OneOfRefusal(const std::string& field, const std::string& choices,
                         const std::string& given) {
  return field + " must be one of " + choices + ", not " + given;
}

}  // namespace toolcore
