// SPDX-License-Identifier: MIT
// kelctl subcommands of the command channel and status.
#include <cctype>
#include <cstdio>
#include <string>

#include "command_table.h"
#include "kel900.h"
#include "tool_limits.h"
#include "motion.h"
#include "parse.h"
#include "output.h"

namespace kelctl {
namespace {

// The longest command text the library sends (it refuses longer ones).
constexpr size_t kLongestCommandText = 62;

// The controller answers '?' and "help..." (any case) with its help screen; the library refuses to
// send them.
bool IsHelpRequest(const std::string& text) {
  if (!text.empty() && text[0] == '?') return true;
  std::string start = text.substr(0, 4);
  for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return start == "help";
}

}  // namespace

Parsed ParseControllerLine(const std::string& line, const std::string& usage) {
  if (IsHelpRequest(line)) {
    return Refuse(usage, "\"" + line +
                             "\" asks the controller for its help screen, which the library never "
                             "sends; `kelctl help` lists kelctl's commands");
  }
  if (line.size() > kLongestCommandText) {
    return Refuse(usage, "a command line has at most " + std::to_string(kLongestCommandText) +
                             " characters, not " + std::to_string(line.size()));
  }
  return Run([line] { return SendControllerCommand(line); });
}

bool SendControllerCommand(const std::string& line) {
  Motion().NoteRawLine(line);  // a raw write to port B or C may set any motor going
  if (KelCommand(line.c_str()) != 1) return PrintFailure();
  // Only a read's reply carries a number; after any other command KelGetValue still holds an old
  // one.
  const bool isRead =
      line.size() >= 2 && (line[0] == 'P' || line[0] == 'p') && (line[1] == 'R' || line[1] == 'r');
  return isRead ? PrintReading("value", KelGetValue()) : PrintOk();
}

namespace {

Parsed ChangeBaud(const Arguments& args) {
  const std::string usage = "baud <rate: " + toolcore::LineRateList() + ">";
  if (args.size() != 1) return Usage(usage);
  std::string problem;
  const std::optional<int> parsed = toolcore::ParseLineRate(args[0], "rate", &problem);
  if (!parsed) return Refuse(usage, problem);
  const int rate = *parsed;
  return Run([rate] { return KelChangeBaudRate(rate) == 1 ? PrintOk() : PrintFailure(); });
}

// The words as one command line, sent as it is: also one that starts like a subcommand.
Parsed Send(const Arguments& args) {
  std::string line;
  for (const std::string& word : args) line += (line.empty() ? "" : " ") + word;
  return ParseControllerLine(line, "send <command line...>");
}

Parsed Status(const Arguments& args) {
  if (!args.empty()) return Usage("status");
  return Run([] {
    char message[256];
    KelGetErrorMessageVb(message);
    return PrintFields({{"port", static_cast<long long>(KelGetPort())},
                        {"baud", static_cast<long long>(KelGetBaudRate())},
                        {"error", static_cast<long long>(KelGetError())},
                        {"message", std::string(message)},
                        {"value", static_cast<long long>(KelGetValue())},
                        {"analog", static_cast<long long>(KelGetAnalogValue())}});
  });
}

const Registration kCore({
    {"send", "send <command line...>",
     "send a controller command line as it is (even one that looks like a subcommand)", true, Send},
    {"baud", "baud <rate>", "change the controller's and the PC's line speed", true, ChangeBaud},
    {"status", "status", "show port, baud rate, status code and message, last values", true,
     Status},
});

}  // namespace
}  // namespace kelctl
