// SPDX-License-Identifier: MIT
// Command round trips ("PRA\r" until '>') of the library (KelCommand("PRA")), a raw client and,
// where a Python is given, pySerial, finely interleaved in one process: alternating blocks of a few
// dozen round trips each, so that machine noise (other processes, frequency changes) falls on every
// client alike instead of on whichever ran during a bad second.
//
//   kel900_bench_interleaved [--runs N] [--blocks N] [--block N] [--warmup N] [--gap MS]
//                            [--clients LIST] [--python PATH] SIMULATOR...
//
// SIMULATOR: a standalone simulator's pty, or PTY,RAW_PORT,RFC2217_PORT where ser2net serves that
// pty on 127.0.0.1 as a raw TCP and an RFC 2217 port. LIST: the clients, comma-separated, each
// KIND:WAY with KIND library, raw or pyserial and WAY pty, socket or rfc2217 (raw: pty or socket
// only; at most one library client); the first raw client is the reference of the ratios. Default
// library:pty,raw:pty and pyserial:pty with --python.
//
// Each client has a simulator of its own in every run, so no client ever reads another's reply.
// Run r gives client c simulator (c + r) mod the count; with at least twice as many simulators as
// clients, runs alternate between the two halves (so a simulator rests a whole run between two
// clients, time enough for ser2net to let go of its device) and rotate within each. Every client
// is opened (pySerial's child started and settled) before the first round trip of the run. Each
// run: `warmup` round trips per client, then `blocks` cycles of one block per client, the cycle's
// first client rotating with the run.
//
// --gap MS: every client sleeps MS ms after each round trip (clock_nanosleep; pySerial time.sleep),
// as a polling loop does. Wall time: each round trip on its own, without the gap. CPU:
// getrusage(RUSAGE_SELF) of this process around each block of the library (its receive thread
// included) and of the raw client alike, the gaps included (an idle library's wake-ups are its
// cost); pySerial's child measures itself the same way around its blocks.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "kel900.h"
#include "raw_roundtrip.h"

namespace {

constexpr int kBenchPort = 7;

enum class Kind { Library, Raw, PySerial };
enum class Way { Pty, Socket, Rfc2217 };

struct Client {
  Kind kind;
  Way way;
  std::string name;  // e.g. library_socket
};

struct Simulator {
  std::string pty;
  std::string rawPort;      // empty without ser2net
  std::string rfc2217Port;  // empty without ser2net
};

struct Options {
  int runs = 10;
  int blocks = 20;
  int block = 50;
  int warmup = 50;
  int gapMs = 0;
  std::string python;  // empty: no pySerial
  std::string clients;
  std::vector<Simulator> simulators;
};

[[noreturn]] void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--runs N] [--blocks N] [--block N] [--warmup N] [--gap MS] "
               "[--clients LIST] [--python PATH] SIMULATOR...\n",
               program);
  std::exit(2);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "interleaved bench: %s\n", what);
  std::exit(1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    int* count = nullptr;
    if (std::strcmp(argv[i], "--runs") == 0) count = &options.runs;
    if (std::strcmp(argv[i], "--blocks") == 0) count = &options.blocks;
    if (std::strcmp(argv[i], "--block") == 0) count = &options.block;
    if (std::strcmp(argv[i], "--warmup") == 0) count = &options.warmup;
    if (std::strcmp(argv[i], "--gap") == 0) count = &options.gapMs;
    if (count != nullptr && hasValue) {
      *count = bench::ParseCount(argv[++i]);
      if (*count < 0) Usage(argv[0]);
    } else if (std::strcmp(argv[i], "--python") == 0 && hasValue) {
      options.python = argv[++i];
    } else if (std::strcmp(argv[i], "--clients") == 0 && hasValue) {
      options.clients = argv[++i];
    } else if (argv[i][0] != '-') {
      const std::vector<std::string> fields = Split(argv[i], ',');
      if (fields.size() != 1 && fields.size() != 3) Usage(argv[0]);
      options.simulators.push_back(fields.size() == 1 ? Simulator{fields[0], "", ""}
                                                      : Simulator{fields[0], fields[1], fields[2]});
    } else {
      Usage(argv[0]);
    }
  }
  if (options.simulators.empty() || options.runs < 1 || options.blocks < 1 || options.block < 1)
    Usage(argv[0]);
  if (options.clients.empty())
    options.clients =
        options.python.empty() ? "library:pty,raw:pty" : "library:pty,raw:pty,pyserial:pty";
  return options;
}

std::vector<Client> ParseClients(const Options& options) {
  std::vector<Client> clients;
  int libraries = 0;
  for (const std::string& item : Split(options.clients, ',')) {
    const std::vector<std::string> parts = Split(item, ':');
    if (parts.size() != 2) Fail("a client is KIND:WAY");
    Client client{};
    if (parts[0] == "library") {
      client.kind = Kind::Library;
      ++libraries;
    } else if (parts[0] == "raw") {
      client.kind = Kind::Raw;
    } else if (parts[0] == "pyserial") {
      client.kind = Kind::PySerial;
      if (options.python.empty()) Fail("pySerial needs --python");
    } else {
      Fail("a client's kind is library, raw or pyserial");
    }
    if (parts[1] == "pty") {
      client.way = Way::Pty;
    } else if (parts[1] == "socket") {
      client.way = Way::Socket;
    } else if (parts[1] == "rfc2217" && client.kind != Kind::Raw) {
      client.way = Way::Rfc2217;
    } else {
      Fail("a client's way is pty, socket or rfc2217 (a raw client: pty or socket)");
    }
    client.name = parts[0] + "_" + parts[1];
    clients.push_back(client);
  }
  if (libraries > 1) Fail("at most one library client");
  if (clients.size() > options.simulators.size()) Fail("fewer simulators than clients");
  for (const Client& client : clients) {
    if (client.way == Way::Pty) continue;
    for (const Simulator& sim : options.simulators) {
      if (sim.rawPort.empty()) Fail("a network client needs PTY,RAW_PORT,RFC2217_PORT simulators");
    }
  }
  return clients;
}

// What client `c` names its simulator by.
std::string TargetOf(const Client& client, const Simulator& sim) {
  switch (client.way) {
    case Way::Pty:
      return sim.pty;
    case Way::Socket:
      return (client.kind == Kind::Raw ? "127.0.0.1:" : "socket://127.0.0.1:") + sim.rawPort;
    case Way::Rfc2217:
      return "rfc2217://127.0.0.1:" + sim.rfc2217Port;
  }
  return "";
}

size_t SimulatorFor(size_t client, int run, size_t clients, size_t simulators) {
  const size_t r = static_cast<size_t>(run);
  if (simulators >= 2 * clients) return (r % 2) * clients + (client + r / 2) % clients;
  return (client + r) % simulators;
}

void Gap(int ms) {
  if (ms <= 0) return;
  const timespec gap{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, nullptr);
}

// What one client measured over the whole bench, and per run.
struct Figures {
  std::vector<double> micros;  // every measured round trip
  double cpuSeconds = 0;
  std::vector<double> runMedians;  // the median round trip of each run
  std::vector<double> runCpuPerTx;
  std::vector<double> thisRun;
  double thisRunCpu = 0;

  void StartRun() {
    thisRun.clear();
    thisRunCpu = 0;
  }
  void EndRun() {
    std::vector<double> sorted = thisRun;
    std::sort(sorted.begin(), sorted.end());
    runMedians.push_back(sorted[sorted.size() / 2]);
    runCpuPerTx.push_back(thisRunCpu * 1e6 / static_cast<double>(thisRun.size()));
    micros.insert(micros.end(), thisRun.begin(), thisRun.end());
    cpuSeconds += thisRunCpu;
  }
};

// One block in this process: `rounds` round trips, each timed, each followed by the gap, and the
// process's CPU around them all.
template <typename RoundTrip>
void MeasureBlock(int rounds, int gapMs, Figures& figures, RoundTrip roundTrip) {
  const double cpu0 = bench::CpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    const double t0 = bench::WallSeconds();
    if (!roundTrip()) Fail("a round trip failed");
    figures.thisRun.push_back((bench::WallSeconds() - t0) * 1e6);
    Gap(gapMs);
  }
  figures.thisRunCpu += bench::CpuSeconds() - cpu0;
}

// The pySerial child: once its port is open and its input flushed it prints "ready"; then it reads
// a block size per line and answers with one line of that many round trip times in microseconds,
// then its CPU seconds for the block.
struct PySerialChild {
  pid_t pid = -1;
  FILE* toChild = nullptr;
  FILE* fromChild = nullptr;

  void Start(const std::string& python, const std::string& target, int gapMs) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) Fail("no pipe for pySerial");
    const std::string gap = std::to_string(gapMs);
    pid = fork();
    if (pid < 0) Fail("no fork for pySerial");
    if (pid == 0) {
      dup2(down[0], 0);
      dup2(up[1], 1);
      close(down[1]);
      close(up[0]);
      execl(python.c_str(), python.c_str(), "bench/pyserial_client.py", "--serve", "--gap",
            gap.c_str(), target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(down[0]);
    close(up[1]);
    toChild = fdopen(down[1], "w");
    fromChild = fdopen(up[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    const bool ready =
        getline(&line, &capacity, fromChild) > 0 && std::strcmp(line, "ready\n") == 0;
    std::free(line);
    if (!ready) Fail("pySerial did not open its port");
  }

  void Block(int rounds, Figures& figures) {
    std::fprintf(toChild, "%d\n", rounds);
    std::fflush(toChild);
    char* line = nullptr;
    size_t capacity = 0;
    if (getline(&line, &capacity, fromChild) <= 0) Fail("pySerial's block failed");
    // `rounds` times, then the CPU seconds.
    const char* at = line;
    for (int i = 0; i <= rounds; ++i) {
      char* end = nullptr;
      const double value = std::strtod(at, &end);
      if (end == at) Fail("pySerial's block failed");
      at = end;
      if (i < rounds) {
        figures.thisRun.push_back(value);
      } else {
        figures.thisRunCpu += value;
      }
    }
    std::free(line);
  }

  void Stop() {
    if (pid < 0) return;
    std::fclose(toChild);
    std::fclose(fromChild);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

// One client's open port for a run.
struct OpenClient {
  int fd = -1;  // the raw client's
  PySerialChild pyserial;
};

void Open(const Client& client, const std::string& target, const Options& options,
          OpenClient& open) {
  switch (client.kind) {
    case Kind::Library:
      setenv("KEL900_COM7", target.c_str(), 1);
      if (PortOpen(kBenchPort) != 1) Fail(KelGetErrorMessage());
      return;
    case Kind::Raw:
      open.fd =
          client.way == Way::Pty ? bench::OpenRaw8N1(target.c_str()) : bench::ConnectTcp(target);
      if (open.fd < 0) Fail("the raw client cannot open its simulator");
      return;
    case Kind::PySerial:
      open.pyserial.Start(options.python, target, options.gapMs);
      return;
  }
}

void Close(const Client& client, OpenClient& open) {
  if (client.kind == Kind::Library) PortClose();
  if (client.kind == Kind::Raw) close(open.fd);
  if (client.kind == Kind::PySerial) open.pyserial.Stop();
}

bool LibraryRoundTrip() { return KelCommand("PRA") == 1; }

void Block(const Client& client, OpenClient& open, int rounds, int gapMs, Figures& figures) {
  switch (client.kind) {
    case Kind::Library:
      MeasureBlock(rounds, gapMs, figures, LibraryRoundTrip);
      return;
    case Kind::Raw: {
      const int fd = open.fd;
      MeasureBlock(rounds, gapMs, figures, [fd] { return bench::RawRoundTrip(fd); });
      return;
    }
    case Kind::PySerial:
      open.pyserial.Block(rounds, figures);
      return;
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintClient(const Client& client, Figures& figures, int gapMs) {
  std::sort(figures.micros.begin(), figures.micros.end());
  const size_t n = figures.micros.size();
  std::printf(
      "interleaved client=%s gap_ms=%d rounds=%zu min_us=%.1f median_us=%.1f p99_us=%.1f "
      "max_us=%.1f cpu_us_per_tx=%.2f\n",
      client.name.c_str(), gapMs, n, figures.micros.front(), figures.micros[n / 2],
      figures.micros[n * 99 / 100], figures.micros.back(),
      figures.cpuSeconds * 1e6 / static_cast<double>(n));
}

// Per run, client against the reference: the min, median and max of the runs' ratios.
void PrintRatios(const Client& client, const Client& reference, const Figures& figures,
                 const Figures& raw, int gapMs) {
  std::vector<double> median;
  std::vector<double> cpu;
  for (size_t r = 0; r < figures.runMedians.size(); ++r) {
    median.push_back(figures.runMedians[r] / raw.runMedians[r]);
    cpu.push_back(figures.runCpuPerTx[r] / raw.runCpuPerTx[r]);
  }
  const auto [medianLow, medianHigh] = std::minmax_element(median.begin(), median.end());
  const auto [cpuLow, cpuHigh] = std::minmax_element(cpu.begin(), cpu.end());
  std::printf(
      "interleaved ratio=%s/%s gap_ms=%d runs=%zu median_x_min=%.3f median_x=%.3f "
      "median_x_max=%.3f cpu_x_min=%.3f cpu_x=%.3f cpu_x_max=%.3f\n",
      client.name.c_str(), reference.name.c_str(), gapMs, median.size(), *medianLow, Median(median),
      *medianHigh, *cpuLow, Median(cpu), *cpuHigh);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const std::vector<Client> clients = ParseClients(options);
  signal(SIGPIPE, SIG_IGN);
  const size_t count = clients.size();
  std::vector<Figures> figures(count);
  for (int run = 0; run < options.runs; ++run) {
    std::vector<OpenClient> open(count);
    for (size_t c = 0; c < count; ++c) {
      const Simulator& sim =
          options.simulators[SimulatorFor(c, run, count, options.simulators.size())];
      Open(clients[c], TargetOf(clients[c], sim), options, open[c]);
    }
    for (size_t c = 0; c < count; ++c) {
      Block(clients[c], open[c], options.warmup, options.gapMs, figures[c]);
      figures[c].StartRun();
    }
    for (int cycle = 0; cycle < options.blocks; ++cycle) {
      for (size_t i = 0; i < count; ++i) {
        const size_t c = (i + static_cast<size_t>(run)) % count;
        Block(clients[c], open[c], options.block, options.gapMs, figures[c]);
      }
    }
    for (size_t c = 0; c < count; ++c) {
      figures[c].EndRun();
      Close(clients[c], open[c]);
    }
  }
  for (size_t c = 0; c < count; ++c) PrintClient(clients[c], figures[c], options.gapMs);
  size_t reference = count;
  for (size_t c = 0; c < count && reference == count; ++c) {
    if (clients[c].kind == Kind::Raw) reference = c;
  }
  if (reference == count) return 0;
  for (size_t c = 0; c < count; ++c) {
    if (c != reference)
      PrintRatios(clients[c], clients[reference], figures[c], figures[reference], options.gapMs);
  }
  return 0;
}
