// SPDX-License-Identifier: MIT
#include "link/trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/platform.h"

namespace kel::link {
namespace {

constexpr size_t kLineSize = 4096;  // a transaction's bytes escaped six-fold still fit
// A mutex with a constant initialiser: the library's unload runs after static destructors.
std::mutex gTraceLock;

void CloseDestination() {
  if (gTrace.file != nullptr && gTrace.ownsFile) std::fclose(gTrace.file);
  gTrace.file = nullptr;
  gTrace.ownsFile = false;
  gTrace.path[0] = '\0';
  gTrace.on.store(false);
}

size_t AppendText(char* out, size_t size, size_t used, const char* text) {
  while (*text != '\0' && used + 1 < size) out[used++] = *text++;
  out[used] = '\0';
  return used;
}

// "time":"2026-12-24T12:36:03.123Z" (UTC, milliseconds).
size_t AppendTime(char* out, size_t size, size_t used) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm* utc = std::gmtime(&seconds);  // under gTraceLock
  char stamp[96];
  if (utc == nullptr) return AppendText(out, size, used, "\"time\":null");
  std::snprintf(stamp, sizeof stamp, "\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ\"",
                utc->tm_year + 1900, utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min,
                utc->tm_sec, milliseconds);
  return AppendText(out, size, used, stamp);
}

size_t AppendString(char* out, size_t size, size_t used, const char* name, const char* bytes,
                    size_t length) {
  used = AppendText(out, size, used, ",\"");
  used = AppendText(out, size, used, name);
  used = AppendText(out, size, used, "\":\"");
  used = AppendJsonEscaped(out, size, used, bytes, length);
  return AppendText(out, size, used, "\"");
}

// {"time":...,"call":...,"event":...  — the head every trace line starts with.
size_t BeginLine(char* line, size_t size, const char* call, const char* event) {
  size_t used = AppendText(line, size, 0, "{");
  used = AppendTime(line, size, used);
  char head[160];
  std::snprintf(head, sizeof head, ",\"call\":\"%s\",\"event\":\"%s\"", call, event);
  return AppendText(line, size, used, head);
}

void WriteLine(char* line, size_t size, size_t used) {
  // A line cut short still closes as JSON.
  if (used + 3 > size) used = size - 3;
  line[used++] = '}';
  line[used++] = '\n';
  line[used] = '\0';
  if (gTrace.file != nullptr) {
    std::fputs(line, gTrace.file);
    std::fflush(gTrace.file);
  } else {
    platform::DebugOutput(line);
  }
}

}  // namespace

size_t AppendJsonEscaped(char* out, size_t size, size_t used, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    char escaped[8];
    const char* named = nullptr;
    switch (c) {
      case '"':
        named = "\\\"";
        break;
      case '\\':
        named = "\\\\";
        break;
      case '\r':
        named = "\\r";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\t':
        named = "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x",
                        c);  // each byte as the code point of its value
        } else {
          escaped[0] = static_cast<char>(c);
          escaped[1] = '\0';
        }
    }
    if (named != nullptr) std::snprintf(escaped, sizeof escaped, "%s", named);
    if (used + std::strlen(escaped) + 1 > size) break;
    used = AppendText(out, size, used, escaped);
  }
  return used;
}

void ConfigureTrace() {
  const std::lock_guard<std::mutex> hold(gTraceLock);
  const char* setting = std::getenv("KEL900_TRACE");
  if (setting == nullptr || *setting == '\0') {
    CloseDestination();
    return;
  }
  if (gTrace.on.load() && std::strcmp(setting, gTrace.path) == 0) return;
  CloseDestination();
  if (std::strlen(setting) >= kTracePathSize) return;
  if (std::strcmp(setting, "-") == 0) {
    gTrace.file = stderr;
  } else if (std::strcmp(setting, "debug") != 0) {
    gTrace.file = std::fopen(setting, "a");
    if (gTrace.file == nullptr) {
      platform::DebugOutput("\ntrace: cannot open the file KEL900_TRACE names\n");
      return;
    }
    gTrace.ownsFile = true;
  }
  std::snprintf(gTrace.path, sizeof gTrace.path, "%s", setting);
  gTrace.on.store(true);
}

void CloseTrace() {
  const std::lock_guard<std::mutex> hold(gTraceLock);
  CloseDestination();
}

bool TraceOn() { return gTrace.on.load(std::memory_order_relaxed); }

void TraceTransaction(const TransactionRecord& record) {
  if (!TraceOn()) return;
  const std::lock_guard<std::mutex> hold(gTraceLock);
  if (!gTrace.on.load()) return;
  char line[kLineSize];
  size_t used = BeginLine(line, sizeof line, record.call, "command");
  char fields[160];
  used = AppendString(line, sizeof line, used, "sent", record.sent, record.sentLength);
  used = AppendString(line, sizeof line, used, "received", record.received,
                      std::strlen(record.received));
  std::snprintf(fields, sizeof fields,
                ",\"outcome\":\"%s\",\"status\":%d,\"retries\":%d,\"ms\":%.3f", record.outcome,
                static_cast<int>(record.status), static_cast<int>(record.retries),
                record.milliseconds);
  used = AppendText(line, sizeof line, used, fields);
  if (record.discarded > 0) {
    std::snprintf(fields, sizeof fields, ",\"discarded\":%d", static_cast<int>(record.discarded));
    used = AppendText(line, sizeof line, used, fields);
  }
  WriteLine(line, sizeof line, used);
}

void TraceEvent(const char* call, const char* event, const char* fields) {
  if (!TraceOn()) return;
  const std::lock_guard<std::mutex> hold(gTraceLock);
  if (!gTrace.on.load()) return;
  char line[kLineSize];
  size_t used = BeginLine(line, sizeof line, call, event);
  if (fields != nullptr && *fields != '\0') {
    used = AppendText(line, sizeof line, used, ",");
    used = AppendText(line, sizeof line, used, fields);
  }
  WriteLine(line, sizeof line, used);
}

}  // namespace kel::link
