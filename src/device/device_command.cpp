#include "device/device_command.h"

#include <cstdio>

#include "kel900.h"

namespace kel::device {
namespace {
// The longest text built here: three or four letters and "-2147483648", with the NUL.
constexpr int kDeviceCommandSize = 16;
}  // namespace

int32_t SendWithNumber(const char* prefix, int32_t number) {
  char command[kDeviceCommandSize];
  std::snprintf(command, sizeof command, "%s%d", prefix, static_cast<int>(number));
  return KelCommand(command);
}

}  // namespace kel::device
