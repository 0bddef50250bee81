// SPDX-License-Identifier: MIT
// kelctl prints one line per result, for people and scripts alike:
//   ok                      success without a reading
//   <name>=<value> ...      success with readings, e.g. "value=37", "analog=1023", "position=200"
//   error <code>: <message> failure (on stderr), with the library's status code and message
// With --json every result is one JSON object on stdout instead: {"ok":true,"value":37},
// {"ok":false,"code":26,"message":"COM port timed out"}. A usage problem goes to stderr as text,
// or under --json to stdout as {"ok":false,"error":"usage","message":...,"usage":...}.
#pragma once
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "parse.h"

namespace kelctl {

using FieldValue =
    std::variant<long long, std::string, std::vector<std::string>, std::vector<long long>>;
struct Field {
  std::string name;
  FieldValue value;
};
using Fields = std::vector<Field>;

void SetJsonOutput(bool on);
bool JsonOutput();

bool PrintOk();
bool PrintReading(const std::string& name, long long value);
bool PrintFields(const Fields& fields);  // success with these readings
// position=<steps>, or position=unknown for the library's unknown marker (after an abort).
bool PrintPosition(long long position);
// Prints the library's current status as a failure; returns false.
bool PrintFailure();
// A failure with kelctl's own words; `extra` fields are added to the JSON object. Returns false.
bool PrintError(int code, const std::string& message, const Fields& extra = {});
// Prints a usage problem ("kelctl: <problem>", then "usage: ..."); returns false. Either may be
// empty.
bool PrintUsage(const std::string& usage, const std::string& problem = {});

// Plain decimal numbers, as every tool takes them.
using toolcore::ParseDouble;
using toolcore::ParseInt;

}  // namespace kelctl
