// SPDX-License-Identifier: MIT
// The progress line: while a library call (or a motor move kelctl polls) takes longer than a
// second, and stdout is a terminal, one line on it shows what kelctl waits for and for how long. It
// is erased before the result is printed.
#pragma once
#include <string>

namespace kelctl::progress {

// Starts timing a wait; the line appears once it has lasted a second. Replaces a running one.
void Begin(const std::string& label);
// Changes the text of the running wait (e.g. a motor's target).
void SetLabel(const std::string& label);
// Ends the wait and erases its line. Harmless when none runs.
void Finish();

// Begin() on construction, Finish() on destruction.
class Scope {
 public:
  explicit Scope(const std::string& label) { Begin(label); }
  ~Scope() { Finish(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace kelctl::progress
