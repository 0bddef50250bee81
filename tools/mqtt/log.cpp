// SPDX-License-Identifier: MIT
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mqtt_gateway {

// Writes one line to stderr under a lock, so that lines from several threads don't mix; the first
// call settles the format for the life of the process.
void Log(LogLevel level, const std::string& line) {
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  static std::mutex mutex;  // libmosquitto's threads and the workers all log
  const std::lock_guard<std::mutex> lock(mutex);
  if (journal) {
    // The level's number is the priority itself: kWarning goes out as 4.
    std::fprintf(stderr, "<%d>%s\n", static_cast<int>(level), line.c_str());
  } else {
    const char* kind = level == LogLevel::kError     ? "error: "
                       : level == LogLevel::kWarning ? "warning: "
                                                     : "";
    std::fprintf(stderr, "kel900-mqtt: %s%s\n", kind, line.c_str());
  }
  std::fflush(stderr);
}

}  // namespace mqtt_gateway
