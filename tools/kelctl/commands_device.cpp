// SPDX-License-Identifier: MIT
// kelctl subcommands of the device functions: analog input, port A and the KELNET bus.
#include "command_table.h"
#include "kel900.h"
#include "output.h"

namespace kelctl {
namespace {

constexpr char kAnalogUsage[] = "analog <8|10|12> <channel>";
constexpr char kGenericAnalogUsage[] = "kelanalog <8|10|12> <channel>";
constexpr char kPortAUsage[] = "porta config <mask>|read|write <value>";
constexpr char kKelnetUsage[] = "kelnet init|address <addr> <ic> <broadcast>";

bool OkOrFailure(int32_t result) { return result == 1 ? PrintOk() : PrintFailure(); }

// The resolution and channel of an analog subcommand; false for anything but 8, 10 or 12 and a
// channel.
bool ParseConversion(const Arguments& args, int* resolution, int* channel) {
  return args.size() == 2 && ParseInt(args[0], resolution) && ParseInt(args[1], channel) &&
         (*resolution == 8 || *resolution == 10 || *resolution == 12);
}

// The fixed-resolution functions: the reading is fetched with KelGetAnalogValue.
Parsed Analog(const Arguments& args) {
  int resolution = 0;
  int channel = 0;
  if (!ParseConversion(args, &resolution, &channel)) return Usage(kAnalogUsage);
  return Run([resolution, channel] {
    const int32_t result = resolution == 8    ? KelAnalog8(channel)
                           : resolution == 10 ? KelAnalog10(channel)
                                              : KelAnalog12(channel);
    return result == 1 ? PrintReading("analog", KelGetAnalogValue()) : PrintFailure();
  });
}

// KelAnalog: the reading is the result.
Parsed GenericAnalog(const Arguments& args) {
  int resolution = 0;
  int channel = 0;
  if (!ParseConversion(args, &resolution, &channel)) return Usage(kGenericAnalogUsage);
  return Run([resolution, channel] {
    const int32_t reading = KelAnalog(resolution, channel);
    return reading != -1 ? PrintReading("analog", reading) : PrintFailure();
  });
}

Parsed ResetAdc(const Arguments& args) {
  if (!args.empty()) return Usage("adcreset");
  return Run([] { return OkOrFailure(KelResetADC()); });
}

Parsed PortA(const Arguments& args) {
  int value = 0;
  if (args.size() == 1 && args[0] == "read") {
    return Run([] {
      const int32_t reading = IOPortRead();
      return reading != -1 ? PrintReading("porta", reading) : PrintFailure();
    });
  }
  if (args.size() == 2 && args[0] == "config" && ParseInt(args[1], &value)) {
    return Run([value] { return OkOrFailure(IOPortConfigure(value)); });
  }
  if (args.size() == 2 && args[0] == "write" && ParseInt(args[1], &value)) {
    return Run([value] { return OkOrFailure(IOPortWrite(value)); });
  }
  return Usage(kPortAUsage);
}

Parsed Kelnet(const Arguments& args) {
  if (args.size() == 1 && args[0] == "init")
    return Run([] { return OkOrFailure(KelInitialize485()); });
  int address = 0;
  int ic = 0;
  int broadcast = 0;
  if (args.size() == 4 && args[0] == "address" && ParseInt(args[1], &address) &&
      ParseInt(args[2], &ic) && ParseInt(args[3], &broadcast)) {
    return Run([=] { return OkOrFailure(KelAddress485(address, ic, broadcast)); });
  }
  return Usage(kKelnetUsage);
}

const Registration kDevice({
    {"analog", kAnalogUsage, "convert an analog channel (KelAnalog8/10/12, then KelGetAnalogValue)",
     true, Analog},
    {"kelanalog", kGenericAnalogUsage, "convert an analog channel with the generic KelAnalog", true,
     GenericAnalog},
    {"adcreset", "adcreset", "reset the analog converter (port C bit 6 high for 200 ms)", true,
     ResetAdc},
    {"porta", kPortAUsage, "port A direction mask (set bit = output), masked read, write", true,
     PortA},
    {"kelnet", kKelnetUsage, "set up the KELNET bus; select a module (ic 1..3, broadcast 0|1)",
     true, Kelnet},
});

}  // namespace
}  // namespace kelctl
