// SPDX-License-Identifier: MIT
// The gateway's log, on stderr: "kel900-mqtt: ..." on a terminal; under systemd (JOURNAL_STREAM
// set) each line carries its priority for the journal instead.
#pragma once

#include <string>

namespace mqtt_gateway {

enum class LogLevel { kError = 3, kWarning = 4, kInfo = 6 };

void Log(LogLevel level, const std::string& line);
inline void Log(const std::string& line) { Log(LogLevel::kInfo, line); }

}  // namespace mqtt_gateway
