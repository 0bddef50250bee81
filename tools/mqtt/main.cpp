// SPDX-License-Identifier: MIT
// kel900-mqtt: KEL900-X controllers on an MQTT broker, one or many (a --config file's sections) in
// one process and one broker session, until SIGINT or SIGTERM (Windows: Ctrl-C or the console's
// closing), or until the broker turns it away (exit 3) or another gateway takes one of its ids
// (exit 4).
#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway.h"
#include "gateway_system.h"
#include "options.h"
#include "port_names.h"
#include "tool_limits.h"

namespace {

void PrintSettings(const std::vector<mqtt_gateway::Options>& controllers) {
  for (size_t i = 0; i < controllers.size(); ++i) {
    const mqtt_gateway::Options& o = controllers[i];
    if (i > 0) std::printf("\n");
    std::printf("id %s\nport %s\nbroker %s://%s:%d\ntopics kel900/%s/\n", o.id.c_str(),
                o.port.c_str(), o.broker.tls ? "mqtts" : "mqtt", o.broker.host.c_str(),
                o.broker.port, o.id.c_str());
    if (controllers.size() > 1) {
      std::printf("baud %d\ninterval %d\n", o.baud, o.intervalMs);
      if (o.portADirection) std::printf("porta-direction %d\n", *o.portADirection);
    }
  }
  if (controllers.size() > 1)
    std::printf("\n%zu controllers, one broker session\n", controllers.size());
}

}  // namespace

int main(int argc, char** argv) {
  mqtt_gateway::sys::CatchStopRequests();

  int exitCode = 0;
  auto controllers = mqtt_gateway::ParseOptions(argc, argv, &exitCode);
  if (!controllers) return exitCode;
  const bool several = controllers->size() > 1;
  std::vector<int32_t> comNumbers;
  for (size_t i = 0; i < controllers->size(); ++i) {
    const mqtt_gateway::Options& options = (*controllers)[i];
    const std::string where = several ? "[" + options.id + "] " : "";
    // The library would run the line at its old rate for any other, while reporting this one.
    if (!toolcore::IsLineRate(options.baud)) {
      std::fprintf(
          stderr, "kel900-mqtt: %s%s\n", where.c_str(),
          toolcore::OneOfRefusal("--baud", toolcore::LineRateList(), std::to_string(options.baud))
              .c_str());
      return 2;
    }
    const std::optional<int> comNumber = toolcore::ComNumberFor(options.port);
    if (!comNumber) {
      std::fprintf(stderr, "kel900-mqtt: %s--port: a COM number 1..%d, a device path or a URL\n",
                   where.c_str(), toolcore::kHighestComNumber);
      return 2;
    }
    // One controller per port: a second would only find it held.
    for (size_t j = 0; j < comNumbers.size(); ++j) {
      if (comNumbers[j] != *comNumber) continue;
      std::fprintf(stderr,
                   "kel900-mqtt: %sport %s: already the port of [%s]: one controller per port\n",
                   where.c_str(), options.port.c_str(), (*controllers)[j].id.c_str());
      return 2;
    }
    comNumbers.push_back(*comNumber);
  }
  if (controllers->front().check) {
    PrintSettings(*controllers);
    return 0;
  }

  mosquitto_lib_init();
  int status = 0;
  {
    mqtt_gateway::Gateway gateway(std::move(*controllers), comNumbers);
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
