// SPDX-License-Identifier: MIT
// kel900-panel against the library alone, on the simulator: analog samples per second read directly
// with KelAnalog12 next to the same reads made by the panel's worker and delivered over its event
// stream; then the panel's CPU while idle with the port open (no page, and one page's stream).
//
// Usage: kel900_bench_panel [SECONDS [ROUNDS]]   (default 3 s, 5 rounds)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"

namespace {

using nlohmann::json;

// Back-to-back KelAnalog12 reads of channel 0 in this process, on its own simulator.
double DirectSamplesPerSecond(double seconds) {
  long samples = 0;
  const double start = bench::WallSeconds();
  while (bench::WallSeconds() - start < seconds) {
    if (KelAnalog12(0) != 1) {
      std::fprintf(stderr, "direct read failed: %d %s\n", KelGetError(), KelGetErrorMessage());
      std::exit(1);
    }
    ++samples;
  }
  return static_cast<double>(samples) / (bench::WallSeconds() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Panel {
  pid_t pid = 0;
  std::string host;
  int port = 0;
  std::string token;
};

Panel StartPanel() {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  Panel panel;
  panel.pid = fork();
  if (panel.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(KEL900_PANEL_PROGRAM, KEL900_PANEL_PROGRAM, "--sim", "--http-port", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Ready once it prints its address: http://127.0.0.1:PORT/?token=TOKEN
  std::string text;
  char buffer[256];
  for (ssize_t n; text.find("token=") == std::string::npos || text.back() != '\n';) {
    if ((n = read(out[0], buffer, sizeof buffer)) <= 0) {
      std::fprintf(stderr, "the panel did not start\n");
      std::exit(1);
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  const size_t at = text.find("http://") + 7;
  const size_t colon = text.find(':', at);
  panel.host = text.substr(at, colon - at);
  panel.port = std::stoi(text.substr(colon + 1));
  const size_t token = text.find("token=") + 6;
  panel.token = text.substr(token, text.find_first_of("\r\n", token) - token);
  return panel;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuPercentOver(pid_t pid, double seconds) {
  const double cpu0 = ProcessCpuSeconds(pid), wall0 = bench::WallSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 100.0 * (ProcessCpuSeconds(pid) - cpu0) / (bench::WallSeconds() - wall0);
}

// Reads the event stream on its own connection, keeping the analog samples' times.
class Stream {
 public:
  explicit Stream(const Panel& panel) : client_(panel.host, panel.port) {
    client_.set_default_headers({{"Authorization", "Bearer " + panel.token}});
    client_.set_read_timeout(std::chrono::seconds(60));
    thread_ = std::thread([this] {
      client_.Get("/api/events", [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, size);
        for (size_t end; (end = text_.find("\n\n")) != std::string::npos; text_.erase(0, end + 2)) {
          const std::string event = text_.substr(0, end);
          if (event.rfind("event: analog\n", 0) != 0) continue;
          const json batch = json::parse(event.substr(event.find("data: ") + 6));
          for (const json& s : batch["samples"]) times_.push_back(s[0].get<double>());
        }
        return !stop_;
      });
    });
  }
  ~Stream() {
    stop_ = true;
    client_.stop();
    thread_.join();
  }
  std::vector<double> Times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::string text_;
  std::vector<double> times_;
  std::atomic<bool> stop_{false};
};

// A duration given on the command line: a plain positive number of seconds, else -1.
double ParseSeconds(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(value > 0) || value > 1e6) return -1;
  return value;
}

int Run(int argc, char** argv) {
  const double seconds = argc > 1 ? ParseSeconds(argv[1]) : 3.0;
  const int rounds = argc > 2 ? bench::ParseCount(argv[2]) : 5;
  if (argc > 3 || seconds <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS [ROUNDS]]\n", argv[0]);
    return 2;
  }

  kelsim::Simulator sim;
  bench::OpenSimulator(sim);
  for (int i = 0; i < 50; ++i) KelAnalog12(0);  // warm-up

  const Panel panel = StartPanel();
  httplib::Client client(panel.host, panel.port);
  client.set_default_headers({{"Authorization", "Bearer " + panel.token}});
  auto settings = [&](bool running) {
    const json body = {
        {"resolution", 12}, {"channels", {0}}, {"intervalMs", 0}, {"running", running}};
    auto r = client.Post("/api/analog/settings", body.dump(), "application/json");
    if (!r || r->status != 200) std::exit(1);
  };
  // Rounds alternate between the two, so that a load on the machine falls on both alike.
  std::vector<double> direct, throughPanel;
  {
    Stream stream(panel);
    for (int round = 0; round < rounds; ++round) {
      direct.push_back(DirectSamplesPerSecond(seconds));
      settings(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm-up
      const size_t skip = stream.Times().size();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      const std::vector<double> times = stream.Times();
      settings(false);
      // The samples' own time stamps: the stream's batching does not blur the rate.
      throughPanel.push_back(static_cast<double>(times.size() - skip - 1) /
                             (times.back() - times[skip]));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  PortClose();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idleNoPage = CpuPercentOver(panel.pid, 10);
  double idleOnePage = 0;
  {
    Stream stream(panel);  // a page watching: port A polled four times a second
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    idleOnePage = CpuPercentOver(panel.pid, 10);
  }
  kill(panel.pid, SIGTERM);
  waitpid(panel.pid, nullptr, 0);

  auto range = [](const std::vector<double>& v) {
    return "(" + std::to_string(int(*std::min_element(v.begin(), v.end()))) + ".." +
           std::to_string(int(*std::max_element(v.begin(), v.end()))) + ")";
  };
  std::printf(
      "analog samples/s, KelAnalog12 channel 0 at 9600 baud on the simulator, median of %d rounds "
      "of %.0f s:\n",
      rounds, seconds);
  std::printf("  direct library reads   %8.1f %s\n", Median(direct), range(direct).c_str());
  std::printf(
      "  through kel900-panel   %8.1f %s, %.1f%% of direct (as the event stream delivered them)\n",
      Median(throughPanel), range(throughPanel).c_str(),
      100.0 * Median(throughPanel) / Median(direct));
  std::printf(
      "kel900-panel CPU while idle with the port open (its simulator included), over 10 s:\n");
  std::printf("  no page open           %6.2f%% of a core\n", idleNoPage);
  std::printf("  one page's stream open %6.2f%% of a core (port A polled 4 times a second)\n",
              idleOnePage);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kel900_bench_panel: %s\n", e.what());
    return 1;
  }
}
