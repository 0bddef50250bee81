// kelctl subcommands of the command channel and status.
#include <cstdio>

#include "command_table.h"
#include "kel900.h"
#include "output.h"

namespace kelctl {
namespace {

bool ChangeBaud(const Arguments& args) {
  int rate = 0;
  if (args.size() != 1 || !ParseInt(args[0], &rate)) return PrintUsage("baud <rate>");
  return KelChangeBaudRate(rate) == 1 ? PrintOk() : PrintFailure();
}

bool Send(const Arguments& args) {
  std::string line;
  for (const std::string& word : args) line += (line.empty() ? "" : " ") + word;
  if (KelCommand(line.c_str()) != 1) return PrintFailure();
  return PrintReading("value", KelGetValue());
}

bool Status(const Arguments&) {
  char message[256];
  KelGetErrorMessageVb(message);
  std::printf("port=%d baud=%d error=%d message=\"%s\" value=%d analog=%d\n", KelGetPort(), KelGetBaudRate(),
              KelGetError(), message, KelGetValue(), KelGetAnalogValue());
  return true;
}

const Registration kCore({
    {"send", "send <command line...>", "send a controller command line as it is (even one that looks like a subcommand)", Send},
    {"baud", "baud <rate>", "change the controller's and the PC's line speed", ChangeBaud},
    {"status", "status", "show port, baud rate, status code and message, last values", Status},
});

}  // namespace
}  // namespace kelctl
