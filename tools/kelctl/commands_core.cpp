// SPDX-License-Identifier: MIT
// kelctl subcommands of the command channel and status.
#include <cstdio>

#include "command_table.h"
#include "kel900.h"
#include "output.h"

namespace kelctl {

bool SendControllerCommand(const std::string& line) {
  if (KelCommand(line.c_str()) != 1) return PrintFailure();
  // Only a read's reply carries a number; after any other command KelGetValue still holds an old
  // one.
  const bool isRead =
      line.size() >= 2 && (line[0] == 'P' || line[0] == 'p') && (line[1] == 'R' || line[1] == 'r');
  return isRead ? PrintReading("value", KelGetValue()) : PrintOk();
}

namespace {

Parsed ChangeBaud(const Arguments& args) {
  int rate = 0;
  if (args.size() != 1 || !ParseInt(args[0], &rate)) return Usage("baud <rate>");
  return Run([rate] { return KelChangeBaudRate(rate) == 1 ? PrintOk() : PrintFailure(); });
}

// The words as one command line, sent as it is: also one that starts like a subcommand.
Parsed Send(const Arguments& args) {
  std::string line;
  for (const std::string& word : args) line += (line.empty() ? "" : " ") + word;
  return Run([line] { return SendControllerCommand(line); });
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
