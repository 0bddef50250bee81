// SPDX-License-Identifier: MIT
// Numbers as the tools take them from people: plain decimal only.
#pragma once
#include <optional>
#include <string>

namespace toolcore {

// A whole decimal integer (int32 range): no hex, no octal, no blanks; a leading + is taken.
bool ParseInt(const std::string& text, int* value);
// Plain decimal notation (no hex, inf or nan).
bool ParseDouble(const std::string& text, double* value);

// A whole number from `low` to `high`; otherwise nullopt with *refusal naming the field and its
// range ("motor must be 0..3, not 7").
std::optional<int> ParseIntIn(const std::string& text, const std::string& field, int low, int high,
                              std::string* refusal);
// A line rate; otherwise nullopt with *refusal listing the rates.
std::optional<int> ParseLineRate(const std::string& text, const std::string& field,
                                 std::string* refusal);

}  // namespace toolcore
