// SPDX-License-Identifier: MIT
// The direct side of the gateway benchmark: the calls kel900-mqtt makes, made straight through the
// library on a simulator's pty.
//   mqtt_direct PTY roundtrip N            N x KelCommand("PRA"); prints the mean in ms
//   mqtt_direct PTY analog CHANNEL SECONDS KelAnalog12 back to back; prints samples per second
//   mqtt_direct handles CHANNEL SECONDS INTERVAL_MS PTY...
//                                          one handle and one thread per PTY, each reading CHANNEL
//                                          at 12 bits (kel_analog_fixed) back to back (INTERVAL_MS
//                                          0) or one read every INTERVAL_MS, catching up at most
//                                          1 s behind as the gateway does; prints the
//                                          samples per second of all together and of the slowest
//                                          (after a line "sampling" once all are open)
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kel900.h"
#include "kel900/controller.h"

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

// The gateway's sampling, made directly: a handle per controller, each on a thread of its own.
int SampleOnHandles(int channel, double seconds, double intervalMs,
                    const std::vector<std::string>& links) {
  std::vector<kel_controller*> handles;
  for (const std::string& link : links) {
    kel_controller* handle = nullptr;
    if (kel_open(link.c_str(), 9600, &handle) != KEL_OK) {
      std::fprintf(stderr, "kel_open %s failed\n", link.c_str());
      return 1;
    }
    handles.push_back(handle);
  }
  std::printf("sampling\n");  // every handle open: the caller may start counting
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  std::vector<long> samples(handles.size(), 0);
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < handles.size(); ++i) {
    threads.emplace_back([&, i] {
      int32_t reading = 0;
      const auto interval = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(intervalMs));
      auto due = Clock::now();
      while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        if (intervalMs > 0) {
          std::this_thread::sleep_until(due);
          due = std::max(due + interval, Clock::now() - std::chrono::seconds(1));
        }
        if (kel_analog_fixed(handles[i], 12, channel, &reading) == KEL_OK) {
          ++samples[i];
        } else {
          failed.store(true);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  long total = 0;
  for (const long n : samples) total += n;
  std::printf("%.1f %.1f\n", static_cast<double>(total) / elapsed,
              static_cast<double>(*std::min_element(samples.begin(), samples.end())) / elapsed);
  for (kel_controller* handle : handles) kel_close(handle);
  return failed.load() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "handles") {
    return SampleOnHandles(static_cast<int>(NumberOf(argv[2])), NumberOf(argv[3]),
                           NumberOf(argv[4]), std::vector<std::string>(argv + 5, argv + argc));
  }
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
