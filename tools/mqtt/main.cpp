// SPDX-License-Identifier: MIT
// kel900-mqtt: one controller on an MQTT broker, until SIGINT or SIGTERM, or until the broker
// turns it away (exit 3) or another gateway takes its client id (exit 4).
#include <mosquitto.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "gateway.h"
#include "options.h"

namespace {

// The COM number for --port: a number as it is; a device path or URL goes into the first unset
// KEL900_COM<n> (or the one that already names it), which is how the library learns of it.
int ComNumberFor(const std::string& port) {
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!port.empty() && error == std::errc() && end == port.data() + port.size()) return number;
  for (number = 1;; ++number) {
    const std::string variable = "KEL900_COM" + std::to_string(number);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && port == value) return number;
    if (value == nullptr || *value == '\0') {
      setenv(variable.c_str(), port.c_str(), 1);
      return number;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by sigtimedwait below, never by a handler inside a library call.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int exitCode = 0;
  auto options = mqtt_gateway::ParseOptions(argc, argv, &exitCode);
  if (!options) return exitCode;
  if (options->check) {
    std::printf("id %s\nport %s\nbroker %s://%s:%d\ntopics kel900/%s/\n", options->id.c_str(),
                options->port.c_str(), options->broker.tls ? "mqtts" : "mqtt",
                options->broker.host.c_str(), options->broker.port, options->id.c_str());
    return 0;
  }
  const int comNumber = ComNumberFor(options->port);
  if (comNumber < 1) {
    std::fprintf(stderr, "kel900-mqtt: --port: a COM number from 1, a device path or a URL\n");
    return 2;
  }

  mosquitto_lib_init();
  int status = 0;
  {
    mqtt_gateway::Gateway gateway(std::move(*options), comNumber);
    std::string error;
    if (!gateway.Start(&error)) {
      std::fprintf(stderr, "kel900-mqtt: %s\n", error.c_str());
      status = 1;
    } else {
      const timespec tick{0, 200L * 1000 * 1000};
      while (sigtimedwait(&termination, nullptr, &tick) < 0) {
        if (gateway.Ended() != mqtt_gateway::Ending::kNone) {
          status = static_cast<int>(gateway.Ended());
          break;
        }
      }
      gateway.Stop();
    }
  }
  mosquitto_lib_cleanup();
  return status;
}
