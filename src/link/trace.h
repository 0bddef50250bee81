// SPDX-License-Identifier: MIT
// The line trace: with KEL900_TRACE naming a file ("-" for stderr, "debug" for the debug output),
// every transaction and every open, close, rate change and hang-up is written as one JSON line. Off
// by default; then each trace point costs one test of a flag. The trace takes its own lock, never
// the reply sink's, so the receive path never waits for a write to disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/assignable.h"

namespace kel::link {

constexpr size_t kTracePathSize = 512;

// The trace switch and its destination; the member values are the load state (off).
struct TraceState {
  platform::AssignableAtomic<bool> on{false};
  std::FILE* file = nullptr;  // nullptr with the trace on: the debug output
  bool ownsFile = false;      // false for stderr
  char path[kTracePathSize] = "";
};
// The trace part of the library's state record, under the trace's own lock.
extern TraceState& gTrace;

// Reads KEL900_TRACE (at every port open): opens its destination, keeps it open while the setting
// stays the same, closes it when the setting is gone.
void ConfigureTrace();
// Closes the trace destination (the library returning to its load state).
void CloseTrace();
bool TraceOn();

struct TransactionRecord {
  const char* call;  // the export the application called
  const char* sent;  // every byte the transaction wrote, in order
  size_t sentLength;
  const char* received;  // what came back, as the reply sink holds it
  const char* outcome;   // "ok", "error" (the controller's error reply) or "timeout"
  int32_t status;        // the status code the transaction left
  int32_t retries;       // 1 when the CR and the command went out again
  double milliseconds;   // from the first byte written to the outcome
  int32_t discarded;     // received characters that were no line's answer (none owed then)
};
void TraceTransaction(const TransactionRecord& record);

// An event that is not a transaction ("open", "close", "rate", "hangup"): `fields` are further JSON
// members, already formatted (for example "\"port\":7,\"baud\":9600"), or nullptr.
void TraceEvent(const char* call, const char* event, const char* fields);

// Appends `length` bytes to `out` (of `size`, kept NUL-terminated) as the inside of a JSON string.
// Returns the new length of `out`; stops, never overflowing, when `out` is full.
size_t AppendJsonEscaped(char* out, size_t size, size_t used, const char* bytes, size_t length);

}  // namespace kel::link
