// SPDX-License-Identifier: MIT
// The panel under load, on loopback only and bounded in time: while slow clients, header floods,
// endless chunked bodies and 64 idle connections are open, an authorised client asks 1000 times a
// second. Every authorised request is answered, none later than a second (a generous bound: the
// figures for bench/RESULTS.md are printed), the floods are cut off, and memory stays bounded.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "panel_fixture.h"

namespace panel_test {
namespace {

constexpr auto kLoadTime = std::chrono::seconds(3);

int Open(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval timeout{1, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return s;
}

bool Write(int s, const std::string& text) {
  return send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(PanelFixture, HostileLoadLeavesTheAuthorisedClientAnswered) {
  const int port = server.Port();
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\n";
  const auto end = std::chrono::steady_clock::now() + kLoadTime;
  const long rssBefore = ResidentKilobytes();
  std::atomic<long> peakRss{rssBefore};
  std::vector<std::thread> hostile;
  std::atomic<size_t> floodBytes{0}, chunkBytes{0};
  std::atomic<int> floodsCut{0}, chunksCut{0};

  std::vector<int> idle;
  idle.reserve(64);
  hostile.reserve(16 + 8);
  for (int i = 0; i < 64; ++i) {
    const int s = Open(port);
    ASSERT_GE(s, 0);
    Write(s, "GET /api/events HTTP/1.1\r\n");
    idle.push_back(s);
  }
  for (int i = 0; i < 16; ++i) {  // slowloris: a header now and then, never the end
    hostile.emplace_back([&] {
      const int s = Open(port);
      if (s < 0) return;
      Write(s, head);
      while (std::chrono::steady_clock::now() < end && Write(s, "X-Slow: 1\r\n"))
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      close(s);
    });
  }
  for (int i = 0; i < 4; ++i) {  // header floods and endless chunked bodies
    hostile.emplace_back([&] {
      const int s = Open(port);
      if (s < 0) return;
      size_t sent = head.size();
      bool open = Write(s, head);
      const std::string filler = "X-Filler: " + std::string(100, 'x') + "\r\n";
      while (open && std::chrono::steady_clock::now() < end) {
        open = Write(s, filler);
        if (open) sent += filler.size();
      }
      floodBytes += sent;
      if (!open) ++floodsCut;
      close(s);
    });
    hostile.emplace_back([&] {
      const int s = Open(port);
      if (s < 0) return;
      const std::string post =
          "POST /api/command HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " +
          server.Guard().Token() +
          "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
      bool open = Write(s, post);
      const std::string chunk = "1000\r\n" + std::string(4096, ' ') + "\r\n";
      size_t sent = 0;
      while (open && std::chrono::steady_clock::now() < end) {
        open = Write(s, chunk);
        if (open) sent += 4096;
      }
      chunkBytes += sent;
      if (!open) ++chunksCut;
      close(s);
    });
  }
  std::thread memoryWatch([&] {
    while (std::chrono::steady_clock::now() < end) {
      peakRss = std::max(peakRss.load(), ResidentKilobytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // The authorised side: four kept-alive clients at 250 requests a second each.
  constexpr int kClients = 4, kPerSecond = 250;
  std::mutex latencyMutex;
  std::vector<double> latencies;
  std::atomic<int> failures{0};
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the hostile side is in place
  const auto clientsStart = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      auto client = NewClient();
      client->set_keep_alive(true);
      std::vector<double> mine;
      auto next = std::chrono::steady_clock::now();
      while (next < end) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1000000 / kPerSecond);
        const auto start = std::chrono::steady_clock::now();
        auto r = client->Get("/api/state");
        if (!r || r->status != 200) ++failures;
        mine.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
      }
      std::lock_guard<std::mutex> lock(latencyMutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : clients) t.join();
  for (std::thread& t : hostile) t.join();
  memoryWatch.join();
  for (int s : idle) close(s);

  ASSERT_FALSE(latencies.empty());
  std::sort(latencies.begin(), latencies.end());
  const double p50 = latencies[latencies.size() / 2];
  const double p99 = latencies[latencies.size() * 99 / 100];
  const double worst = latencies.back();
  std::printf(
      "figures: %zu authorised requests in %.1f s (%.0f/s), %d failed; latency p50 %.2f ms, p99 "
      "%.2f ms, max %.2f ms; header floods cut %d/4 after %zu bytes in all; chunked bodies cut "
      "%d/4 after %zu bytes in all; RSS %ld kB before, peak %ld kB\n",
      latencies.size(), std::chrono::duration<double>(end - clientsStart).count(),
      static_cast<double>(latencies.size()) /
          std::chrono::duration<double>(end - clientsStart).count(),
      failures.load(), p50, p99, worst, floodsCut.load(), floodBytes.load(), chunksCut.load(),
      chunkBytes.load(), rssBefore, peakRss.load());
  EXPECT_EQ(failures, 0);
  EXPECT_LT(worst, 1000.0);
  EXPECT_EQ(floodsCut, 4);
  EXPECT_EQ(chunksCut, 4);
  // The bytes a flood got out before its cut are mostly the kernel's socket buffers (megabytes on
  // loopback); the panel's own memory is what the resident size shows.
  EXPECT_LT(peakRss - rssBefore, 100 * 1024);
  EXPECT_EQ(sim.Lines(), std::vector<std::string>{});  // no hostile body reached the controller
}

}  // namespace
}  // namespace panel_test
