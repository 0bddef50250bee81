// SPDX-License-Identifier: MIT
// kel900-mqtt: one controller on an MQTT broker, until SIGINT or SIGTERM.
#include <mosquitto.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "gateway.h"
#include "options.h"
#include "port_names.h"
#include "tool_limits.h"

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

  mosquitto_lib_init();
  int status = 0;
  {
    mqtt_gateway::Gateway gateway(std::move(*options), *comNumber);
    std::string error;
    if (!gateway.Start(&error)) {
      std::fprintf(stderr, "kel900-mqtt: %s\n", error.c_str());
      status = 1;
    } else {
      const timespec tick{0, 200L * 1000 * 1000};
      while (sigtimedwait(&termination, nullptr, &tick) < 0) {
        if (gateway.Refused()) {
          std::fprintf(stderr, "kel900-mqtt: giving up: the broker does not accept us\n");
          status = 3;
          break;
        }
      }
      gateway.Stop();
    }
  }
  mosquitto_lib_cleanup();
  return status;
}
