// Sending the device commands: every one goes through KelCommand.
#pragma once
#include <cstdint>

namespace kel::device {

// The command texts without a number.
constexpr char kEmptyCommand[] = "";            // goes out as a lone CR
constexpr char kCarriageReturnCommand[] = "\r"; // the CR-only command: also a lone CR

// Sends `prefix` followed by `number` in signed decimal ("PWA" and 32 give "PWA32"); KelCommand's
// result.
int32_t SendWithNumber(const char* prefix, int32_t number);

}  // namespace kel::device
