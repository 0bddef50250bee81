// SPDX-License-Identifier: MIT
// kel900-mqtt's command line and configuration file: which controller, which broker, and how
// often to sample.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mqtt_gateway {

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 1883;
};

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883); an IPv6 host in brackets.
std::optional<BrokerAddress> ParseBrokerUrl(const std::string& url);

// The device id goes into every topic: letters, digits, '-' and '_' only (no '/', '+' or '#').
constexpr size_t kMaxDeviceIdLength = 64;
bool ValidDeviceId(const std::string& id);
// host-port with every other character as '_'; one too long keeps its start and gains a hash of
// the whole, so two long /dev/serial/by-id/ names still give two ids.
std::string DefaultId(const std::string& host, const std::string& port);

// A topic prefix to publish under: levels of letters, digits, '-', '_' and '.', no wildcards.
bool ValidTopicPrefix(const std::string& prefix);

// The first line of a password file, without its line end; nullopt when it cannot be read, or when
// every user may read it. `warning` tells of a file its group may read.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error,
                                            std::string* warning);

struct Options {
  std::string port;  // a COM number, a device path or a socket:// or rfc2217:// URL
  int baud = 9600;
  BrokerAddress broker;
  std::string id;
  std::string user;
  std::string password;  // read from --password-file, never given on the command line
  bool hasPassword = false;
  std::string caFile;
  int intervalMs = 1000;  // analog sampling and port A polling; 0 = back to back
  double stateRate = 2;   // state documents per second at most
  int resolution = 12;
  std::vector<int> channels;
  std::optional<int> portADirection;  // port A's mask, set at every open of the port
  std::string discoveryPrefix;        // empty: no Home Assistant discovery
  int keepAliveSeconds = 30;
  bool verbose = false;
  bool check = false;  // --check: print the settings and exit
};

// Parses argv and the --config file it names (its keys first, so that the command line has the
// last word): one Options per controller, the file's sections in order (the broker keys alike in
// each), or the command line's one controller. On --help, --version or an error it prints and
// returns the exit code to use.
std::optional<std::vector<Options>> ParseOptions(int argc, char** argv, int* exitCode);

}  // namespace mqtt_gateway
