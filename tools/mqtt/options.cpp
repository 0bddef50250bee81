// SPDX-License-Identifier: MIT
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>

#include <CLI/CLI.hpp>
#include <ini.h>

#include "gateway_system.h"
#include "kel900_version.h"

namespace mqtt_gateway {
namespace {

// Turns the command line and an optional ini file into one checked Options per controller.
// ParseOptions finds --config first, lets ini_parse feed ConfigEntry, which rewrites each key as a
// --key=value argument, and then runs ParseOne once per section. File and command line thus pass
// through the same parser and the same checks. The accepted keys must be collected before the file
// is read, because ConfigEntry checks names against them. The first section that fails ends the
// whole parse with its exit code.
std::optional<int> PortNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses text left over after the digits: "1883x" stops at the x. 0 and 65536
  // fail the range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > 65535)
    return std::nullopt;
  return value;
}

// Keys of a configuration file are the long options without their dashes. These belong to the
// broker session, which one process has once: they go before the first section.
const std::set<std::string> kSessionKeys = {"broker",    "user",      "password-file", "ca",
                                            "keepalive", "discovery", "verbose"};
// Names that the parser knows, and so may be among validKeys, but that a file may not use.
const std::set<std::string> kFileOnlyRefused = {"config", "help", "version", "id", "check"};

// The keys of one controller: the command line may give them only when the file has one section.
const std::set<std::string> kControllerKeys = {
    "port", "baud", "interval", "state-rate", "resolution", "channels", "porta-direction"};

// One controller's share of the file. ParseOptions also makes an empty one when there are no
// sections, and its missing --id lets the default id apply.
struct Section {
  std::string id;
  std::vector<std::string> arguments;  // --key=value, in the file's order
};

// What the handler keeps from one call to the next, reached through inih's user pointer. validKeys
// must be filled before ini_parse runs, or each key would be refused as unknown.
struct ConfigFile {
  std::set<std::string> validKeys;
  std::vector<std::string> sessionArguments;  // the keys before the first section
  std::vector<Section> sections;
  std::set<std::string> seen;  // section + key
  std::string error;
};

// inih's handler: one call per key; returning 0 makes ini_parse answer this line's number.
int ConfigEntry(void* user, const char* sectionText, const char* nameText, const char* valueText) {
  auto& file = *static_cast<ConfigFile*>(user);
  const std::string section = sectionText, name = nameText, value = valueText;
  // Only the latest section is compared, so further keys of [a] fall through to the argument list,
  // while a return to [a] after [b] enters the block and is caught by the loop.
  if (!section.empty() && (file.sections.empty() || section != file.sections.back().id)) {
    if (!ValidDeviceId(section)) {
      file.error = "section [" + section +
                   "]: the controller's id, letters, digits, - and _ only "
                   "(at most " +
                   std::to_string(kMaxDeviceIdLength) + ")";
      return 0;
    }
    for (const Section& earlier : file.sections) {
      if (earlier.id == section) {
        file.error = "[" + section + "] a second time: each controller's id names one section";
        return 0;
      }
    }
    // The section's name travels as an ordinary --id argument, so ParseOne needs no separate path
    // for it.
    file.sections.push_back({section, {"--id=" + section}});
  }
  std::vector<std::string>& arguments =
      section.empty() ? file.sessionArguments : file.sections.back().arguments;
  if (kFileOnlyRefused.count(name) != 0 || file.validKeys.count(name) == 0) {
    file.error =
        name == "id" ? "id: the section's name is the controller's id" : "no such key: " + name;
    return 0;
  }
  if (!section.empty() && kSessionKeys.count(name) != 0) {
    file.error = name + ": a key of the broker session, it goes before the first section";
    return 0;
  }
  // The newline keeps the two parts apart, so that the same key may appear once in each section
  // but not twice in one. A continued line reaches the handler under the same key again and ends
  // here as well.
  if (!file.seen.insert(section + "\n" + name).second) {
    file.error = name + ": given twice (or continued on an indented line)";
    return 0;
  }
  // --verbose is a flag, so the file's word is translated: a true value adds the bare flag, a
  // false one adds nothing, and --verbose on the command line still turns it on.
  if (name == "verbose") {
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
      arguments.push_back("--verbose");
    } else if (!(value == "false" || value == "no" || value == "off" || value == "0")) {
      file.error = "verbose: true or false";
      return 0;
    }
    return 1;
  }
  // Name and value stay one argument, so a value with spaces is not split: port = COM3 becomes
  // --port=COM3.
  arguments.push_back("--" + name + "=" + value);
  return 1;
}

}  // namespace

std::optional<BrokerAddress> ParseBrokerUrl(const std::string& url) {
  BrokerAddress address;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    address.tls = true;
    address.port = 8883;
  } else {
    return std::nullopt;
  }
  // One closing slash is tolerated. A longer path stays in the text and fails later, in the host
  // check or as a bad port.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  // Brackets shield the colons of an IPv6 address from the port split. In "[::1]:8884" the bracket
  // closes at index 4, so the host is the 3 characters from index 1 and the port starts at index
  // 6.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      portText = rest.substr(close + 2);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const size_t colon = rest.rfind(':');
    // Without a colon the count is npos, which takes the whole text as the host.
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
  }
  if (address.host.empty() || address.host.find_first_of("/@?# ") != std::string::npos)
    return std::nullopt;
  if (!portText.empty()) {
    const auto port = PortNumber(portText);
    if (!port) return std::nullopt;
    address.port = *port;
  }
  return address;
}

// The id becomes one level of the topics kel900/<id>/, so a slash or a wildcard must not get in.
bool ValidDeviceId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxDeviceIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) {
           // The cast matters: isalnum is undefined for a negative char, which a byte above 127
           // can be.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

// Builds an id that passes ValidDeviceId by swapping each other character for an underscore: host
// "pi" and port "/dev/ttyUSB0" give "pi-_dev_ttyUSB0". The same host and port give the same id on
// each run, which keeps the topics stable.
std::string DefaultId(const std::string& host, const std::string& port) {
  std::string id = host + "-" + port;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  if (id.size() <= kMaxDeviceIdLength) return id;
  // Long ids that differ only beyond the cut get different endings, barring a hash collision. The
  // unsigned multiplication is meant to wrap at 32 bits.
  uint32_t hash = 2166136261u;  // FNV-1a of the whole, before the cut
  for (const char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // A dash, eight hex digits and the terminating zero: exactly ten bytes.
  char suffix[10];
  std::snprintf(suffix, sizeof suffix, "-%08x", hash);
  // The nine characters given up make room for the suffix, so the result is exactly
  // kMaxDeviceIdLength long.
  return id.substr(0, kMaxDeviceIdLength - 9) + suffix;
}

// Unlike an id, a prefix may span several levels, but none may be empty: "a/b" passes, while "/a",
// "a/" and "a//b" don't.
bool ValidTopicPrefix(const std::string& prefix) {
  if (prefix.empty() || prefix.size() > 128 || prefix.front() == '/' || prefix.back() == '/' ||
      prefix.find("//") != std::string::npos)
    return false;
  return std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == '/';
  });
}

// Returns the first line only, after the permission check has passed; nullopt comes with a reason
// in `error`. A `warning` can accompany a successful read.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error,
                                            std::string* warning) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the password file " + path;
    return std::nullopt;
  }
  if (!sys::PasswordFileIsPrivate(path, error, warning)) return std::nullopt;
  std::string line;
  std::getline(file, line);
  // Binary mode leaves the carriage return of a CRLF file in place; kept, it would become part of
  // the password. Spaces are not trimmed, so they count.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// The options of one controller, and the session's, from `given` (file keys first, so that the
// command line has the last word). `where` starts every complaint ("" or "[id] "); `warn`: say
// what is only a warning (once per process, not per section). With `keys`, only fills it with the
// long option names (the keys a file may use) and returns nothing: one list of options.
std::optional<Options> ParseOne(const std::vector<std::string>& given, const std::string& where,
                                bool warn, std::set<std::string>* keys, int* exitCode) {
  Options options;
  std::string broker, passwordFile, channels, configPath;
  // -1 stands for not given. The range check admits 0..255 only, so no user value can collide with
  // it.
  int portADirection = -1;
  CLI::App app{"kel900-mqtt: a gateway from KEL900-X controllers to an MQTT broker.",
               "kel900-mqtt"};
  // The file's keys come first: a key given again on the command line takes its value from there.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", std::string("kel900-mqtt ") + KEL900_VERSION_STRING);
  app.add_option("--config", configPath,
                 "a configuration file: the options as keys, one [id] section per controller");
  CLI::Option* port = app.add_option("--port", options.port,
                                     "the controller: a COM number, a device path, "
                                     "socket://host:port or rfc2217://host:port");
  app.add_option("--baud", options.baud, "the line rate (default 9600)")
      ->check(CLI::Range(1, 1152000));
  CLI::Option* brokerOption =
      app.add_option("--broker", broker, "mqtt://host:port or mqtts://host:port");
  app.add_option("--id", options.id,
                 "the name in the topics kel900/<id>/... (letters, digits, - and _; default "
                 "host-port)");
  app.add_option("--user", options.user, "the user name at the broker");
  app.add_option("--password-file", passwordFile,
                 "a file whose first line is the password (never on the command line)");
  app.add_option("--ca", options.caFile, "the CA certificate that signed the broker's (mqtts)");
  app.add_option("--interval", options.intervalMs,
                 "milliseconds between analog rounds and port A polls (default 1000; 0 = back to "
                 "back)")
      ->check(CLI::Range(0, 3600000));
  app.add_option("--state-rate", options.stateRate,
                 "state documents per second at most (default 2)")
      ->check(CLI::Range(0.01, 1000.0));
  app.add_option("--resolution", options.resolution, "analog resolution: 8, 10 or 12 (default 12)")
      ->check(CLI::IsMember({8, 10, 12}));
  app.add_option("--channels", channels, "analog channels to sample, as 0,1,2 (default none)");
  app.add_option("--discovery", options.discoveryPrefix,
                 "publish Home Assistant discovery under this prefix (usually homeassistant)");
  app.add_option("--keepalive", options.keepAliveSeconds, "MQTT keep-alive in seconds (default 30)")
      ->check(CLI::Range(5, 3600));
  app.add_option("--porta-direction", portADirection,
                 "port A's direction mask (set bit = output), set whenever the port opens; "
                 "without it, set/porta/bit waits for a set/porta/direction")
      ->check(CLI::Range(0, 255));
  app.add_flag("--verbose", options.verbose, "log every request on stderr");
  app.add_flag("--check", options.check,
               "check the options and the --config file, print the settings and exit");
  // The key listing stops here, before anything is parsed or checked, and leaves exitCode alone.
  // The names come without dashes, as the file writes them.
  if (keys != nullptr) {
    for (const CLI::Option* option : app.get_options())
      if (!option->get_lnames().empty()) keys->insert(option->get_lnames().front());
    return std::nullopt;
  }
  // Every refusal from here on goes through this, so nullopt is matched by exit code 2.
  const auto fail = [&](const std::string& message) -> std::optional<Options> {
    std::fprintf(stderr, "kel900-mqtt: %s%s\n", where.c_str(), message.c_str());
    *exitCode = 2;
    return std::nullopt;
  };
  std::vector<std::string> arguments(given.rbegin(), given.rend());  // CLI11 takes them reversed
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    // --help and --version exit 0; every usage error 2, as ours do.
    if (!where.empty() && e.get_exit_code() != 0) return fail(e.what());
    *exitCode = app.exit(e) == 0 ? 0 : 2;
    return std::nullopt;
  }
  if (port->count() == 0) return fail("--port is required (or port in the --config file)");
  if (brokerOption->count() == 0)
    return fail("--broker is required (or broker in the --config file)");
  // 0 is a real mask (all inputs), so it must set the optional too.
  if (portADirection >= 0) options.portADirection = portADirection;
  const auto address = ParseBrokerUrl(broker);
  if (!address) return fail("--broker: expected mqtt://host:port or mqtts://host:port");
  options.broker = *address;
  // Has to wait until the parse is done, because the default is built from the port. An empty --id
  // counts as none given.
  if (options.id.empty()) options.id = DefaultId(sys::HostName(), options.port);
  if (!ValidDeviceId(options.id))
    return fail("--id: letters, digits, - and _ only (at most " +
                std::to_string(kMaxDeviceIdLength) + ")");
  if (!options.discoveryPrefix.empty() && !ValidTopicPrefix(options.discoveryPrefix))
    return fail(
        "--discovery: a topic prefix such as homeassistant: letters, digits, - _ . and /"
        " between levels, no wildcards");
  if (!passwordFile.empty() && options.user.empty()) return fail("--password-file needs --user");
  if (!options.caFile.empty() && !options.broker.tls) return fail("--ca needs an mqtts:// broker");
  if (options.broker.tls && !sys::HasTls())
    return fail(
        "--broker: this kel900-mqtt has no TLS (its libmosquitto is built without it): use an "
        "mqtt:// broker on a trusted network, or a TLS tunnel to the broker");
  // The file is read only after the option checks above have passed.
  if (!passwordFile.empty()) {
    std::string error, warning;
    const auto password = ReadPasswordFile(passwordFile, &error, &warning);
    if (!password) return fail(error);
    // Each section reads the same session-wide password file again, so only the first reports the
    // warning.
    if (!warning.empty() && warn)
      std::fprintf(stderr, "kel900-mqtt: warning: %s\n", warning.c_str());
    options.password = *password;
    options.hasPassword = true;
  }
  if (!channels.empty()) {
    size_t start = 0;
    // The <= lets a closing comma be seen: after "0,1," start equals the length, the item is empty
    // and the list is refused. With < it would slip through.
    while (start <= channels.size()) {
      const size_t comma = channels.find(',', start);
      // For "0,12" the first item is the one character before the comma; for the second, find
      // gives npos and substr takes the rest, "12".
      const std::string item =
          channels.substr(start, comma == std::string::npos ? comma : comma - start);
      int channel = -1;
      const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), channel);
      if (item.empty() || error != std::errc() || end != item.data() + item.size() || channel < 0 ||
          channel > 15 ||
          std::find(options.channels.begin(), options.channels.end(), channel) !=
              options.channels.end())
        return fail("--channels: distinct channels 0..15, as 0,1,2");
      // Channels keep the order in which they were given.
      options.channels.push_back(channel);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return options;
}

}  // namespace

// Gives at least one Options, or nullopt with exitCode set: 2 for a usage error, 0 after --help or
// --version.
std::optional<std::vector<Options>> ParseOptions(int argc, char** argv, int* exitCode) {
  const auto fail = [&](const std::string& message) -> std::optional<std::vector<Options>> {
    std::fprintf(stderr, "kel900-mqtt: %s\n", message.c_str());
    *exitCode = 2;
    return std::nullopt;
  };
  const std::vector<std::string> commandLine(argv + 1, argv + argc);
  // --config first, alone, by the same parser; then its keys and the command line together.
  std::string configPath;
  {
    CLI::App first;
    // The other options are unknown to this small parser; without this, each would be an error.
    first.allow_extras();
    // Called without a name it removes the help flag, leaving --help to the full parser, which
    // knows the options to list.
    first.set_help_flag();
    first.add_option("--config", configPath);
    try {
      first.parse(argc, argv);
    } catch (const CLI::ParseError&) {
      configPath.clear();  // the full parse below says what is wrong
    }
  }
  ConfigFile file;
  if (!configPath.empty()) {
    // Run only for the key names; its empty result is expected.
    ParseOne({}, "", false, &file.validKeys, exitCode);
    // Negative means the file could not be read; positive is the number of the first bad line,
    // either refused by ConfigEntry or not understood by inih, in which case file.error may be
    // empty.
    const int line = ini_parse(configPath.c_str(), ConfigEntry, &file);
    if (line < 0) return fail("--config: cannot read " + configPath);
    if (line > 0)
      return fail(configPath + ":" + std::to_string(line) + ": " +
                  (file.error.empty() ? "not a key = value line or a [section]" : file.error));
  }
  // A file with one section still lets the command line override that controller's keys.
  const bool several = file.sections.size() > 1;
  if (several) {
    // With several controllers a --port (or --id, ...) on the command line would name none of them.
    for (const std::string& argument : commandLine) {
      for (const std::string& key : kControllerKeys) {
        const std::string option = "--" + key;
        // The = is part of the prefix so that --porta-direction=3 is not mistaken for --port.
        if (argument == option || argument.rfind(option + "=", 0) == 0) {
          std::string why = option + ": ";
          why += configPath;
          why += " has " + std::to_string(file.sections.size());
          why += " controllers: give it in each one's section";
          return fail(why);
        }
      }
      if (argument == "--id" || argument.rfind("--id=", 0) == 0)
        return fail("--id: " + configPath + " names its controllers by its sections");
    }
  }
  // Also reached with a file that holds session keys only.
  if (file.sections.empty()) file.sections.push_back({});  // the command line's one controller
  std::vector<Options> controllers;
  for (const Section& section : file.sections) {
    // The order sets the precedence, since the last value wins: interval = 1000 in a section and
    // --interval 500 on the command line give 500. Each section starts from a fresh copy of the
    // session's keys.
    std::vector<std::string> arguments = file.sessionArguments;
    arguments.insert(arguments.end(), section.arguments.begin(), section.arguments.end());
    arguments.insert(arguments.end(), commandLine.begin(), commandLine.end());
    // An empty `controllers` marks the first pass, the one that may print warnings.
    auto options = ParseOne(arguments, several ? "[" + section.id + "] " : "", controllers.empty(),
                            nullptr, exitCode);
    // One bad section refuses the whole configuration; ParseOne has already printed the reason and
    // set exitCode.
    if (!options) return std::nullopt;
    controllers.push_back(std::move(*options));
  }
  return controllers;
}

}  // namespace mqtt_gateway
