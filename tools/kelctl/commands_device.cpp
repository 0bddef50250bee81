// SPDX-License-Identifier: MIT
// kelctl subcommands of the device functions: analog input, port A and the KELNET bus.
#include "command_table.h"
#include "tool_limits.h"
#include "kel900.h"
#include "output.h"

namespace kelctl {
namespace {

// Turns the words of the analog, port A and KELNET subcommands into library calls. Each parse
// function checks its words first and returns either a refusal or an action holding the checked
// numbers; the library is called only when that action runs. The static kDevice hands the parse
// functions to the command table.
constexpr char kAnalogUsage[] = "analog <8|10|12> <channel: 0..15>";
constexpr char kGenericAnalogUsage[] = "kelanalog <8|10|12> <channel: 0..15>";
constexpr char kPortAUsage[] = "porta config <mask: 0..255>|read|write <value: 0..255>";
constexpr char kKelnetUsage[] =
    "kelnet init|address <address: 0..31> <ic: 1..3> <broadcast: 0 or 1>";
// The converter's control byte is channel * 16 (+ 12): one byte holds channels 0..15.
constexpr int kLastChannel = toolcore::kAnalogChannels - 1;
constexpr int kLastPortValue = 255;

// For calls whose result is a status, 1 meaning success. Calls that return a reading are tested
// against -1 instead.
bool OkOrFailure(int32_t result) { return result == 1 ? PrintOk() : PrintFailure(); }

// The resolution and channel of an analog subcommand; false with the problem in *refused.
bool ParseConversion(const Arguments& args, const char* usage, int* resolution, int* channel,
                     Parsed* refused) {
  if (args.size() != 2) {
    *refused = Usage(usage);
    return false;
  }
  // The number is parsed before it is looked up, so "9" and "x" are both refused here with the
  // same list. The channel is checked afterwards: when both words are wrong, only the resolution
  // is reported.
  if (!ParseInt(args[0], resolution) || !toolcore::IsAnalogResolution(*resolution)) {
    *refused = Refuse(usage, toolcore::OneOfRefusal("resolution", "8, 10, 12", args[0]));
    return false;
  }
  return ParseIntIn(args[1], "channel", 0, kLastChannel, usage, channel, refused);
}

// The fixed-resolution functions: the reading is fetched with KelGetAnalogValue.
Parsed Analog(const Arguments& args) {
  int resolution = 0;
  int channel = 0;
  Parsed refused;
  if (!ParseConversion(args, kAnalogUsage, &resolution, &channel, &refused)) return refused;
  return Run([resolution, channel] {
    // The last branch takes everything but 8 and 10, which holds because ParseConversion lets only
    // 8, 10 and 12 through. A resolution added to AnalogResolutions needs its own branch here.
    const int32_t result = resolution == 8    ? KelAnalog8(channel)
                           : resolution == 10 ? KelAnalog10(channel)
                                              : KelAnalog12(channel);
    // The result is only a status, so the reading is fetched in a second call, and only after a
    // success.
    return result == 1 ? PrintReading("analog", KelGetAnalogValue()) : PrintFailure();
  });
}

// KelAnalog: the reading is the result.
Parsed GenericAnalog(const Arguments& args) {
  int resolution = 0;
  int channel = 0;
  Parsed refused;
  if (!ParseConversion(args, kGenericAnalogUsage, &resolution, &channel, &refused)) return refused;
  return Run([resolution, channel] {
    const int32_t reading = KelAnalog(resolution, channel);
    // Here 0 is an ordinary reading; only -1 means failure.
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
  Parsed refused;
  if (args.size() == 2 && args[0] == "config") {
    // A number out of range returns a refusal that names the field, while a wrong word count falls
    // through to the plain usage at the end.
    if (!ParseIntIn(args[1], "mask", 0, kLastPortValue, kPortAUsage, &value, &refused))
      return refused;
    return Run([value] { return OkOrFailure(IOPortConfigure(value)); });
  }
  if (args.size() == 2 && args[0] == "write") {
    if (!ParseIntIn(args[1], "value", 0, kLastPortValue, kPortAUsage, &value, &refused))
      return refused;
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
  Parsed refused;
  if (args.size() == 4 && args[0] == "address") {
    // The library's own ranges, tested in its order.
    if (!ParseIntIn(args[1], "address", 0, 31, kKelnetUsage, &address, &refused) ||
        !ParseIntIn(args[2], "ic", 1, 3, kKelnetUsage, &ic, &refused) ||
        !ParseIntIn(args[3], "broadcast", 0, 1, kKelnetUsage, &broadcast, &refused)) {
      // The || chain stops at the first bad word, so "address 32 9 0" is refused for its address
      // and ic is never looked at.
      return refused;
    }
    // Captured by value, because these locals are gone by the time the action runs.
    return Run([=] { return OkOrFailure(KelAddress485(address, ic, broadcast)); });
  }
  return Usage(kKelnetUsage);
}

// The trailing word lists repeat the action names that PortA and Kelnet compare against, so a new
// action has to be added in both places.
const Registration kDevice({
    {"analog", kAnalogUsage, "convert an analog channel (KelAnalog8/10/12, then KelGetAnalogValue)",
     true, Analog},
    {"kelanalog", kGenericAnalogUsage, "convert an analog channel with the generic KelAnalog", true,
     GenericAnalog},
    {"adcreset", "adcreset", "reset the analog converter (port C bit 6 high for 200 ms)", true,
     ResetAdc},
    {"porta", kPortAUsage, "port A direction mask (set bit = output), masked read, write", true,
     PortA, "config read write"},
    {"kelnet", kKelnetUsage,
     "set up the KELNET bus; select a module (address 0..31, ic 1..3, broadcast 0|1)", true, Kelnet,
     "init address"},
});

}  // namespace
}  // namespace kelctl
