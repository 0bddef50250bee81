// SPDX-License-Identifier: MIT
#include "options.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>

#include <CLI/CLI.hpp>

#include "kel900_version.h"

namespace mqtt_gateway {
namespace {

// Turns the command line into a checked Options, or into an exit code with a message. ParseOptions
// lets CLI11 check required options and ranges, then handles what spans several options or needs
// its own parsing: the broker URL, id, password file and channel list. ParseBrokerUrl relies on
// PortNumber, which accepts 1 to 65535 and requires the whole text to be the number. The id is
// restricted because the gateway builds its topics from it.
std::optional<int> PortNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > 65535)
    return std::nullopt;
  return value;
}

// Host lab.pc with port /dev/ttyUSB0 gives lab_pc-_dev_ttyUSB0. If the host name cannot be read,
// the id starts with the dash. The result can exceed 64 characters, in which case ParseOptions
// asks for a valid --id.
std::string DefaultId(const std::string& port) {
  char host[256] = "";
  // The last byte is kept out of the call and stays zero, so a truncated name is still terminated.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string id = std::string(host) + "-" + port;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return id;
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
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  // An IPv6 address contains colons itself, so the brackets mark where the host ends; only a colon
  // and a port may follow them.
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
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      // A colon with nothing after it is refused rather than read as the default port.
      if (portText.empty()) return std::nullopt;
    }
  }
  // Refuses paths, queries and user@host forms; the user name comes from --user.
  if (address.host.empty() || address.host.find_first_of("/@?# ") != std::string::npos)
    return std::nullopt;
  if (!portText.empty()) {
    const auto port = PortNumber(portText);
    if (!port) return std::nullopt;
    address.port = *port;
  }
  return address;
}

// A slash, + or # in the id would add topic levels or act as a wildcard, since the id becomes one
// level of the topics.
bool ValidDeviceId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// An empty file gives an empty password, not an error. A trailing carriage return is removed, so
// files with Windows line ends work too.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the password file " + path;
    return std::nullopt;
  }
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Sets *exitCode only when it returns nullopt, so the caller should read it only then.
std::optional<Options> ParseOptions(int argc, char** argv, int* exitCode) {
  Options options;
  std::string broker, passwordFile, channels;
  CLI::App app{"kel900-mqtt: a gateway from one KEL900-X controller to an MQTT broker."};
  app.set_version_flag("--version", std::string("kel900-mqtt ") + KEL900_VERSION_STRING);
  app.add_option("--port", options.port,
                 "the controller: a COM number, a device path, socket://host:port or "
                 "rfc2217://host:port")
      ->required();
  app.add_option("--baud", options.baud, "the line rate (default 9600)")
      ->check(CLI::Range(1, 1152000));
  app.add_option("--broker", broker, "mqtt://host:port or mqtts://host:port")->required();
  app.add_option("--id", options.id,
                 "the name in the topics kel900/<id>/... (letters, digits, - and _; default "
                 "host-port)");
  app.add_option("--user", options.user, "the user name at the broker");
  app.add_option("--password-file", passwordFile,
                 "a file whose first line is the password (never on the command line)");
  app.add_option("--ca", options.caFile, "the CA certificate that signed the broker's (mqtts)");
  // With 0 just the analog rounds run back to back; the worker still leaves at least 0.2 s between
  // port A polls.
  app.add_option("--interval", options.intervalMs,
                 "milliseconds between analog rounds and port A polls (default 1000; 0 = back to "
                 "back)")
      ->check(CLI::Range(0, 3600000));
  // The lower bound must stay above zero, because the gateway divides by this rate; 0.01 means one
  // look every 100 s.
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
  app.add_flag("--verbose", options.verbose, "log every request on stderr");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *exitCode = app.exit(e);
    return std::nullopt;
  }
  const auto fail = [&](const std::string& message) -> std::optional<Options> {
    std::fprintf(stderr, "kel900-mqtt: %s\n", message.c_str());
    *exitCode = 2;
    return std::nullopt;
  };
  const auto address = ParseBrokerUrl(broker);
  if (!address) return fail("--broker: expected mqtt://host:port or mqtts://host:port");
  options.broker = *address;
  // Filled in before the check, so a generated id meets the same rules as a given one.
  if (options.id.empty()) options.id = DefaultId(options.port);
  if (!ValidDeviceId(options.id)) return fail("--id: letters, digits, - and _ only (at most 64)");
  if (!passwordFile.empty() && options.user.empty()) return fail("--password-file needs --user");
  if (!options.caFile.empty() && !options.broker.tls) return fail("--ca needs an mqtts:// broker");
  if (!passwordFile.empty()) {
    std::string error;
    const auto password = ReadPasswordFile(passwordFile, &error);
    if (!password) return fail(error);
    options.password = *password;
    // Kept apart from the text so that an empty password is still sent as one, while no password
    // file means none is set.
    options.hasPassword = true;
  }
  if (!channels.empty()) {
    size_t start = 0;
    // The <= lets a trailing comma be noticed: for "0,1," the last pass starts at 4, the length,
    // finds an empty item and fails.
    while (start <= channels.size()) {
      const size_t comma = channels.find(',', start);
      const std::string item =
          channels.substr(start, comma == std::string::npos ? comma : comma - start);
      int channel = -1;
      const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), channel);
      // The number must fill the whole item, so "1x" and "1 " are refused, and a channel already
      // in the list is refused too.
      if (item.empty() || error != std::errc() || end != item.data() + item.size() || channel < 0 ||
          channel > 15 ||
          std::find(options.channels.begin(), options.channels.end(), channel) !=
              options.channels.end())
        return fail("--channels: distinct channels 0..15, as 0,1,2");
      options.channels.push_back(channel);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return options;
}

}  // namespace mqtt_gateway
