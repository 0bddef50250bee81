// SPDX-License-Identifier: MIT
// RequestBody: the checked fields of a JSON request. Every value is tested for its type and range
// before anything reaches the worker; a refused one throws InputError, answered with 400.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace panel {

struct InputError : std::runtime_error {
  InputError(std::string field, const std::string& message)
      : std::runtime_error(message), field(std::move(field)) {}
  std::string field;
};

class RequestBody {
 public:
  explicit RequestBody(const std::string& text);  // an empty body is an empty object

  int64_t Integer(const std::string& field, int64_t low, int64_t high) const;
  double Number(const std::string& field, double low,
                double high) const;  // finite, low < x <= high
  bool Boolean(const std::string& field) const;
  // Printable ASCII only (no CR, LF or other control characters), at most maxLength characters.
  std::string Text(const std::string& field, size_t maxLength) const;
  std::vector<int> IntegerSet(const std::string& field, int low, int high,
                              size_t maxCount) const;  // distinct, sorted
  bool Has(const std::string& field) const { return body_.contains(field); }

 private:
  const nlohmann::json& Field(const std::string& field) const;
  nlohmann::json body_;
};

// The integer in a path segment ("2" of /api/motors/2/go), within low..high.
int PathInteger(const std::string& text, const std::string& what, int low, int high);

}  // namespace panel
