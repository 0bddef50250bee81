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
void CloseDestination(TraceState& trace) {
  if (trace.file != nullptr && trace.ownsFile) std::fclose(trace.file);
  trace.file = nullptr;
  trace.ownsFile = false;
  trace.path[0] = '\0';
  trace.on.store(false);
}

size_t AppendText(char* out, size_t size, size_t used, const char* text) {
  while (*text != '\0' && used + 1 < size) out[used++] = *text++;
  out[used] = '\0';
  return used;
}

// "time":"2026-12-24T12:36:03.123Z" (UTC, milliseconds).
size_t AppendTime(char* out, size_t size, size_t used) {
  const auto now = std::chrono::system_clock::now();
  const long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // The calendar from the clock itself: gmtime's one buffer is shared by every controller's trace.
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss<std::chrono::seconds> time{
      std::chrono::floor<std::chrono::seconds>(now) - days};
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "\"time\":\"%04d-%02u-%02uT%02d:%02d:%02d.%03ldZ\"",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                milliseconds);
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

void WriteLine(TraceState& trace, char* line, size_t size, size_t used) {
  // A line cut short still closes as JSON.
  if (used + 3 > size) used = size - 3;
  line[used++] = '}';
  line[used++] = '\n';
  line[used] = '\0';
  if (trace.file != nullptr) {
    std::fputs(line, trace.file);
    std::fflush(trace.file);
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

void ConfigureTrace(TraceState& trace) {
  const std::lock_guard<std::mutex> hold(trace.lock);
  const char* setting = std::getenv("KEL900_TRACE");
  if (setting == nullptr || *setting == '\0') {
    CloseDestination(trace);
    return;
  }
  if (trace.on.load() && std::strcmp(setting, trace.path) == 0) return;
  CloseDestination(trace);
  if (std::strlen(setting) >= kTracePathSize) return;
  if (std::strcmp(setting, "-") == 0) {
    trace.file = stderr;
  } else if (std::strcmp(setting, "debug") != 0) {
    trace.file = std::fopen(setting, "a");
    if (trace.file == nullptr) {
      platform::DebugOutput("\ntrace: cannot open the file KEL900_TRACE names\n");
      return;
    }
    trace.ownsFile = true;
  }
  std::snprintf(trace.path, sizeof trace.path, "%s", setting);
  trace.on.store(true);
}

void CloseTrace(TraceState& trace) {
  const std::lock_guard<std::mutex> hold(trace.lock);
  CloseDestination(trace);
}

bool TraceOn(const TraceState& trace) { return trace.on.load(std::memory_order_relaxed); }

void TraceTransaction(TraceState& trace, const TransactionRecord& record) {
  if (!TraceOn(trace)) return;
  const std::lock_guard<std::mutex> hold(trace.lock);
  if (!trace.on.load()) return;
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
  WriteLine(trace, line, sizeof line, used);
}

void TraceEvent(TraceState& trace, const char* call, const char* event, const char* fields) {
  if (!TraceOn(trace)) return;
  const std::lock_guard<std::mutex> hold(trace.lock);
  if (!trace.on.load()) return;
  char line[kLineSize];
  size_t used = BeginLine(line, sizeof line, call, event);
  if (fields != nullptr && *fields != '\0') {
    used = AppendText(line, sizeof line, used, ",");
    used = AppendText(line, sizeof line, used, fields);
  }
  WriteLine(trace, line, sizeof line, used);
}

}  // namespace kel::link
