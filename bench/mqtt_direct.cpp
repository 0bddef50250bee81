// SPDX-License-Identifier: MIT
// The direct side of the gateway benchmark: the calls kel900-mqtt makes, made straight through the
// library on a simulator's pty.
//   mqtt_direct PTY roundtrip N            N x KelCommand("PRA"); prints the mean in ms
//   mqtt_direct PTY analog CHANNEL SECONDS KelAnalog12 back to back; prints samples per second
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kel900.h"

namespace {

double NumberOf(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "mqtt_direct: not a number: %s\n", text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mqtt_direct PTY roundtrip N | analog CHANNEL SECONDS\n");
    return 2;
  }
  setenv("KEL900_COM1", argv[1], 1);
  if (PortOpen(1) != 1) {
    std::fprintf(stderr, "PortOpen failed: %s\n", KelGetErrorMessage());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const std::string mode = argv[2];
  int status = 0;
  if (mode == "roundtrip") {
    const int count = static_cast<int>(NumberOf(argv[3]));
    const auto start = Clock::now();
    for (int n = 0; n < count; ++n)
      if (KelCommand("PRA") != 1) status = 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%.3f\n", ms / count);
  } else if (mode == "analog" && argc == 5) {
    const int channel = static_cast<int>(NumberOf(argv[3]));
    const double seconds = NumberOf(argv[4]);
    double samples = 0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds)
      if (KelAnalog12(channel) == 1) samples += 1;
    std::printf("%.1f\n", samples / std::chrono::duration<double>(Clock::now() - start).count());
  } else {
    status = 2;
  }
  PortClose();
  return status;
}
