// SPDX-License-Identifier: MIT
// kel900-mqtt: one controller on an MQTT broker, until SIGINT or SIGTERM (Windows: Ctrl-C or the
// console's closing), or until the broker turns it away (exit 3) or another gateway takes its
// client id (exit 4).
#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway.h"
#include "gateway_system.h"
#include "options.h"
#include "port_names.h"
#include "tool_limits.h"

int main(int argc, char** argv) {
  mqtt_gateway::sys::CatchStopRequests();

  int exitCode = 0;
  auto options = mqtt_gateway::ParseOptions(argc, argv, &exitCode);
  if (!options) return exitCode;
  // The library would run the line at its old rate for any other, while reporting this one.
  if (!toolcore::IsLineRate(options->baud)) {
    std::fprintf(
        stderr, "kel900-mqtt: %s\n",
        toolcore::OneOfRefusal("--baud", toolcore::LineRateList(), std::to_string(options->baud))
            .c_str());
    return 2;
  }
  const std::optional<int> comNumber = toolcore::ComNumberFor(options->port);
  if (!comNumber) {
    std::fprintf(stderr, "kel900-mqtt: --port: a COM number 1..%d, a device path or a URL\n",
                 toolcore::kHighestComNumber);
    return 2;
  }
  if (options->check) {
    std::printf("id %s\nport %s\nbroker %s://%s:%d\ntopics kel900/%s/\n", options->id.c_str(),
                options->port.c_str(), options->broker.tls ? "mqtts" : "mqtt",
                options->broker.host.c_str(), options->broker.port, options->id.c_str());
    return 0;
  }

  mosquitto_lib_init();
  int status = 0;
  {
    mqtt_gateway::Gateway gateway(std::move(*options), *comNumber);
    std::string error;
    if (!gateway.Start(&error)) {
      std::fprintf(stderr, "kel900-mqtt: %s\n", error.c_str());
      status = 1;
    } else {
      while (!mqtt_gateway::sys::WaitForStopRequest(200)) {
        if (gateway.Ended() != mqtt_gateway::Ending::kNone) {
          status = static_cast<int>(gateway.Ended());
          break;
        }
      }
      gateway.Stop();
    }
  }
  mosquitto_lib_cleanup();
  mqtt_gateway::sys::Stopped();
  return status;
}
