// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "command_table.h"
#include "kel900.h"
#include "tool_limits.h"
#include "progress.h"

namespace kelctl {

std::vector<Subcommand>& Subcommands() {
  static std::vector<Subcommand> table;
  return table;
}

const Subcommand* FindSubcommand(const std::string& name) {
  for (const Subcommand& sub : Subcommands()) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

Registration::Registration(const std::vector<Subcommand>& entries) {
  for (const Subcommand& entry : entries) Subcommands().push_back(entry);
}

namespace {

bool gJson = false;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A text value as it reads on a result line: quoted when it holds blanks or quotes, or is empty.
std::string TextValue(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\"\\=") == std::string::npos) return text;
  return JsonString(text);
}

std::string Json(const FieldValue& value) {
  struct {
    std::string operator()(long long n) const { return std::to_string(n); }
    std::string operator()(const std::string& s) const { return JsonString(s); }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string out = "[";
      for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + JsonString(list[i]);
      return out + "]";
    }
    std::string operator()(const std::vector<long long>& list) const {
      std::string out = "[";
      for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + std::to_string(list[i]);
      return out + "]";
    }
  } visitor;
  return std::visit(visitor, value);
}

std::string Text(const FieldValue& value) {
  struct {
    std::string operator()(long long n) const { return std::to_string(n); }
    std::string operator()(const std::string& s) const { return TextValue(s); }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string joined;
      for (size_t i = 0; i < list.size(); ++i) joined += (i ? "," : "") + list[i];
      return TextValue(joined);
    }
    std::string operator()(const std::vector<long long>& list) const {
      std::string joined;
      for (size_t i = 0; i < list.size(); ++i) joined += (i ? "," : "") + std::to_string(list[i]);
      return joined;
    }
  } visitor;
  return std::visit(visitor, value);
}

void PrintJsonObject(bool ok, const Fields& fields) {
  std::string line = ok ? "{\"ok\":true" : "{\"ok\":false";
  for (const Field& field : fields) line += "," + JsonString(field.name) + ":" + Json(field.value);
  std::printf("%s}\n", line.c_str());
}

}  // namespace

void SetJsonOutput(bool on) { gJson = on; }
bool JsonOutput() { return gJson; }

bool PrintOk() { return PrintFields({}); }

bool PrintReading(const std::string& name, long long value) { return PrintFields({{name, value}}); }

bool PrintFields(const Fields& fields) {
  progress::Finish();
  if (gJson) {
    PrintJsonObject(true, fields);
  } else if (fields.empty()) {
    std::printf("ok\n");
  } else {
    std::string line;
    for (const Field& field : fields)
      line += (line.empty() ? "" : " ") + field.name + "=" + Text(field.value);
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return true;
}

bool PrintError(int code, const std::string& message, const Fields& extra) {
  progress::Finish();
  if (gJson) {
    Fields fields{{"code", static_cast<long long>(code)}, {"message", message}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    PrintJsonObject(false, fields);
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "error %d: %s\n", code, message.c_str());
  }
  return false;
}

bool PrintFailure() {
  char message[256];
  KelGetErrorMessageVb(message);
  const int code = static_cast<int>(KelGetError());
  // The library leaves the status cleared for a controller error it has no code for.
  return PrintError(
      code, code == -1 ? "the controller reported an error the library has no code for" : message);
}

bool PrintUsage(const std::string& usage, const std::string& problem) {
  progress::Finish();
  if (gJson) {
    Fields fields{{"error", std::string("usage")}};
    if (!problem.empty()) fields.push_back({"message", problem});
    if (!usage.empty()) fields.push_back({"usage", usage});
    PrintJsonObject(false, fields);
    std::fflush(stdout);
    return false;
  }
  if (!problem.empty()) std::fprintf(stderr, "kelctl: %s\n", problem.c_str());
  if (!usage.empty()) std::fprintf(stderr, "usage: %s\n", usage.c_str());
  return false;
}

bool PrintPosition(long long position) {
  if (position == toolcore::kUnknownPosition)
    return PrintFields({{"position", std::string("unknown")}});
  return PrintReading("position", position);
}

bool ParseIntIn(const std::string& text, const std::string& field, int low, int high,
                const std::string& usage, int* value, Parsed* refused) {
  std::string problem;
  if (const std::optional<int> parsed = toolcore::ParseIntIn(text, field, low, high, &problem)) {
    *value = *parsed;
    return true;
  }
  *refused = Refuse(usage, problem);
  return false;
}

}  // namespace kelctl
