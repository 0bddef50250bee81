// SPDX-License-Identifier: MIT
#include "request_body.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace panel {

RequestBody::RequestBody(const std::string& text) {
  if (text.empty()) {
    body_ = nlohmann::json::object();
    return;
  }
  body_ = nlohmann::json::parse(text, nullptr, false);
  if (body_.is_discarded()) throw InputError("", "the body is not valid JSON");
  if (!body_.is_object()) throw InputError("", "the body must be a JSON object");
}

const nlohmann::json& RequestBody::Field(const std::string& field) const {
  auto it = body_.find(field);
  if (it == body_.end()) throw InputError(field, field + " is required");
  return *it;
}

int64_t RequestBody::Integer(const std::string& field, int64_t low, int64_t high) const {
  const nlohmann::json& v = Field(field);
  const std::string range = std::to_string(low) + ".." + std::to_string(high);
  if (!v.is_number_integer()) throw InputError(field, field + " must be an integer " + range);
  // Unsigned values beyond int64 are out of range too.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(high)) {
    throw InputError(field, field + " must be within " + range);
  }
  const int64_t x = v.get<int64_t>();
  if (x < low || x > high) throw InputError(field, field + " must be within " + range);
  return x;
}

double RequestBody::Number(const std::string& field, double low, double high) const {
  const nlohmann::json& v = Field(field);
  if (!v.is_number()) throw InputError(field, field + " must be a number");
  const double x = v.get<double>();
  if (!std::isfinite(x) || x <= low || x > high) {
    throw InputError(field, field + " must be above " + nlohmann::json(low).dump() +
                                " and at most " + nlohmann::json(high).dump());
  }
  return x;
}

bool RequestBody::Boolean(const std::string& field) const {
  const nlohmann::json& v = Field(field);
  if (!v.is_boolean()) throw InputError(field, field + " must be true or false");
  return v.get<bool>();
}

std::string RequestBody::Text(const std::string& field, size_t maxLength) const {
  const nlohmann::json& v = Field(field);
  if (!v.is_string()) throw InputError(field, field + " must be a string");
  std::string text = v.get<std::string>();
  if (text.size() > maxLength)
    throw InputError(field,
                     field + " must be at most " + std::to_string(maxLength) + " characters");
  for (unsigned char c : text) {
    if (c < 32 || c > 126)
      throw InputError(field, field + " may hold printable ASCII characters only");
  }
  return text;
}

std::vector<int> RequestBody::IntegerSet(const std::string& field, int low, int high,
                                         size_t maxCount) const {
  const nlohmann::json& v = Field(field);
  const std::string notIntegers =
      field + " must be a list of integers " + std::to_string(low) + ".." + std::to_string(high);
  if (!v.is_array()) throw InputError(field, notIntegers);
  if (v.size() > maxCount)
    throw InputError(field, field + " may list at most " + std::to_string(maxCount) + " values");
  std::set<int> values;
  for (const nlohmann::json& item : v) {
    if (!item.is_number_integer() || item.get<int64_t>() < low || item.get<int64_t>() > high ||
        (item.is_number_unsigned() && item.get<uint64_t>() > static_cast<uint64_t>(high))) {
      throw InputError(field, notIntegers);
    }
    if (!values.insert(item.get<int>()).second)
      throw InputError(field, field + " lists a value twice");
  }
  return {values.begin(), values.end()};
}

int PathInteger(const std::string& text, const std::string& what, int low, int high) {
  const std::string message =
      what + " must be an integer " + std::to_string(low) + ".." + std::to_string(high);
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw InputError(what, message);
  }
  const int x = std::stoi(text);
  if (x < low || x > high) throw InputError(what, message);
  return x;
}

}  // namespace panel
