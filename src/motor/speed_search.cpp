// SPDX-License-Identifier: MIT
#include "motor/speed_search.h"

namespace kel::motor {
namespace {

constexpr double kCountPerFactor = 12500.0;
constexpr double kCountPerSpeed = 6.0;
constexpr double kRateOffset = 2.3375;
constexpr double kStepsPerPrescale = 255.0;

// A rate value truncates into 1..255 exactly when it lies in [1, 256); NaN fails both tests, and
// the range is checked before any conversion, so nothing outside int32 is ever converted.
bool TruncatesIntoRateRange(double r) { return r >= 1.0 && r < 256.0; }

}  // namespace

SpeedSetting PlanSpeed(double speed, int32_t divisor, double factor) {
  SpeedSetting setting = {false, 0, 0, 0, false};
  const double denominator = speed * kCountPerSpeed;
  if (denominator == 0.0) return setting;  // q would be infinite or NaN: out of range
  const double q = factor * kCountPerFactor / denominator;
  const double e = kRateOffset - q;
  for (int32_t n = 1; n <= kLargestPrescale; ++n) {
    const double r = e + kStepsPerPrescale * n;
    if (!TruncatesIntoRateRange(r)) continue;
    setting.inRange = true;
    setting.prescale = n;
    setting.rate = static_cast<int32_t>(r);
    if (n == 1 && divisor >= 1) {
      setting.sendsSecondRate = true;
      setting.secondRate = setting.rate / divisor;
      if (setting.secondRate == 0) setting.secondRate = 1;
    }
    return setting;
  }
  return setting;
}

}  // namespace kel::motor
