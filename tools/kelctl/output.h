// kelctl prints one line per result, for people and scripts alike:
//   ok                      success without a reading
//   <name>=<value>          success with a reading, e.g. "value=37", "analog=1023", "position=200"
//   error <code>: <message> failure (on stderr), with the library's status code and message
#pragma once
#include <string>

#include "command_table.h"

namespace kelctl {

bool PrintOk();
bool PrintReading(const std::string& name, long long value);
// Prints the library's current status as a failure; returns false.
bool PrintFailure();
// Prints a usage problem ("usage: ..."); returns false.
bool PrintUsage(const char* usage);

// Parses a whole decimal integer (int32 range); false on anything else.
bool ParseInt(const std::string& text, int* value);
bool ParseDouble(const std::string& text, double* value);

}  // namespace kelctl
