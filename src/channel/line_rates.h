// SPDX-License-Identifier: MIT
// The standard line rates: a requested rate runs the line at the rate whose hundreds it has (19250
// runs at 19200); any other leaves the line as it was. Plain data, so that the tools check against
// this very list.
#pragma once
#include <cstdint>

namespace kel::channel {

struct StandardRate {
  int32_t quotient;  // the requested rate / 100
  int32_t rate;
};
inline constexpr StandardRate kStandardRates[] = {{3, 300},     {12, 1200},   {24, 2400},
                                                  {48, 4800},   {96, 9600},   {192, 19200},
                                                  {384, 38400}, {576, 57600}, {1152, 115200}};

}  // namespace kel::channel
