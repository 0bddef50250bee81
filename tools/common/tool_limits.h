// SPDX-License-Identifier: MIT
// The limits every tool checks a value against before it reaches the library: one list each. The
// line rates are the library's own table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace toolcore {

inline constexpr int kMotors = 4;
inline constexpr int kAnalogChannels = 16;  // 0..15
inline constexpr int kPortABits = 8;        // port A values and masks 0..255
inline constexpr int kHighestComNumber = 255;
inline constexpr int kHighestKelnetAddress = 31;
inline constexpr int32_t kUnknownPosition = 2147483647;  // MotorGetPosition after an abort

// The analog resolutions KelAnalog takes.
const std::vector<int>& AnalogResolutions();
bool IsAnalogResolution(int bits);

// The line rates, ascending (300 .. 115200): any other rate leaves the line where it was while the
// library reports the one asked for, so the tools refuse it.
const std::vector<int>& LineRates();
bool IsLineRate(int rate);
// "300, 1200, ..., 115200", for messages.
std::string LineRateList();
// The order `kelctl probe` tries them: 9600, the power-on rate, first, then from the fastest down.
std::vector<int> ProbeOrder();

// "motor must be 0..3, not 7": a refusal naming the field and its range ("0 or 1" for two values).
std::string RangeRefusal(const std::string& field, long long low, long long high,
                         const std::string& given);
// "baud must be one of 300, 1200, ..., not 1920".
std::string OneOfRefusal(const std::string& field, const std::string& choices,
                         const std::string& given);

}  // namespace toolcore
