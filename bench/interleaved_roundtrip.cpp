// SPDX-License-Identifier: MIT
// Command round trips of the library (KelCommand("PRA")), the raw termios client and, where a
// Python is given, pySerial, finely interleaved in one process: alternating blocks of a few dozen
// round trips each, against two standalone simulators whose roles swap every run, so that machine
// noise (other processes, frequency changes, one simulator's placement) falls on every client alike
// instead of on whichever ran during a bad second.
//
//   kel900_bench_interleaved [--runs N] [--blocks N] [--block N] [--warmup N] [--python PATH]
//                            LINK_A LINK_B
//
// Run r: the library on LINK_A and the raw client on LINK_B when r is even, the other way round
// when odd; pySerial (a child process driven block by block over a pipe, bench/pyserial_client.py
// --serve) on the raw client's (the library's receive thread reads its own port throughout). Each
// run: `warmup` round trips per client, then `blocks` cycles of one block per client, the cycle's
// first client rotating with the run.
//
// Wall time: each round trip on its own. CPU: getrusage(RUSAGE_SELF) of this process around each
// block of the library (its receive thread included) and of the raw client alike; pySerial's child
// measures itself the same way around its blocks.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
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

struct Options {
  int runs = 10;
  int blocks = 20;
  int block = 50;
  int warmup = 50;
  std::string python;  // empty: no pySerial
  std::string links[2];
};

[[noreturn]] void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--runs N] [--blocks N] [--block N] [--warmup N] [--python PATH] "
               "LINK_A LINK_B\n",
               program);
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  int linkCount = 0;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    int* count = nullptr;
    if (std::strcmp(argv[i], "--runs") == 0) count = &options.runs;
    if (std::strcmp(argv[i], "--blocks") == 0) count = &options.blocks;
    if (std::strcmp(argv[i], "--block") == 0) count = &options.block;
    if (std::strcmp(argv[i], "--warmup") == 0) count = &options.warmup;
    if (count != nullptr && hasValue) {
      *count = bench::ParseCount(argv[++i]);
      if (*count < 0) Usage(argv[0]);
    } else if (std::strcmp(argv[i], "--python") == 0 && hasValue) {
      options.python = argv[++i];
    } else if (argv[i][0] != '-' && linkCount < 2) {
      options.links[linkCount++] = argv[i];
    } else {
      Usage(argv[0]);
    }
  }
  if (linkCount != 2 || options.runs < 1 || options.blocks < 1 || options.block < 1) Usage(argv[0]);
  return options;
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

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "interleaved bench: %s\n", what);
  std::exit(1);
}

bool LibraryRoundTrip() { return KelCommand("PRA") == 1; }

// One block in this process: `rounds` round trips, each timed, and the process's CPU around them.
template <typename RoundTrip>
void MeasureBlock(int rounds, Figures& figures, RoundTrip roundTrip) {
  const double cpu0 = bench::CpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    const double t0 = bench::WallSeconds();
    if (!roundTrip()) Fail("a round trip failed");
    figures.thisRun.push_back((bench::WallSeconds() - t0) * 1e6);
  }
  figures.thisRunCpu += bench::CpuSeconds() - cpu0;
}

// The pySerial child: it reads a block size per line and answers with one line of that many round
// trip times in microseconds, then its CPU seconds for the block.
struct PySerialChild {
  pid_t pid = -1;
  FILE* toChild = nullptr;
  FILE* fromChild = nullptr;

  void Start(const std::string& python, const std::string& target) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) Fail("no pipe for pySerial");
    pid = fork();
    if (pid < 0) Fail("no fork for pySerial");
    if (pid == 0) {
      dup2(down[0], 0);
      dup2(up[1], 1);
      close(down[1]);
      close(up[0]);
      execl(python.c_str(), python.c_str(), "bench/pyserial_client.py", "--serve", target.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(down[0]);
    close(up[1]);
    toChild = fdopen(down[1], "w");
    fromChild = fdopen(up[0], "r");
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintClient(const char* name, Figures& figures) {
  std::sort(figures.micros.begin(), figures.micros.end());
  const size_t n = figures.micros.size();
  std::printf(
      "interleaved client=%s rounds=%zu min_us=%.1f median_us=%.1f max_us=%.1f "
      "cpu_us_per_tx=%.2f\n",
      name, n, figures.micros.front(), figures.micros[n / 2], figures.micros.back(),
      figures.cpuSeconds * 1e6 / static_cast<double>(n));
}

// Per run, client against the raw client: the min, median and max of the runs' ratios.
void PrintRatios(const char* name, const Figures& client, const Figures& raw) {
  std::vector<double> median;
  std::vector<double> cpu;
  for (size_t r = 0; r < client.runMedians.size(); ++r) {
    median.push_back(client.runMedians[r] / raw.runMedians[r]);
    cpu.push_back(client.runCpuPerTx[r] / raw.runCpuPerTx[r]);
  }
  const auto [medianLow, medianHigh] = std::minmax_element(median.begin(), median.end());
  const auto [cpuLow, cpuHigh] = std::minmax_element(cpu.begin(), cpu.end());
  std::printf(
      "interleaved ratio=%s/raw_termios runs=%zu median_x_min=%.3f median_x=%.3f "
      "median_x_max=%.3f cpu_x_min=%.3f cpu_x=%.3f cpu_x_max=%.3f\n",
      name, median.size(), *medianLow, Median(median), *medianHigh, *cpuLow, Median(cpu), *cpuHigh);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  enum Client { kLibrary, kRaw, kPySerial };
  const int clients = options.python.empty() ? 2 : 3;
  Figures figures[3];
  for (int run = 0; run < options.runs; ++run) {
    const std::string& libraryLink = options.links[run % 2];
    const std::string& rawLink = options.links[(run + 1) % 2];
    setenv("KEL900_COM7", libraryLink.c_str(), 1);
    if (PortOpen(kBenchPort) != 1) Fail(KelGetErrorMessage());
    const int fd = bench::OpenRaw8N1(rawLink.c_str());
    if (fd < 0) Fail("the raw client cannot open its simulator");
    PySerialChild pyserial;
    if (clients == 3) pyserial.Start(options.python, rawLink);
    for (Figures& f : figures) f.StartRun();
    const auto block = [&](int client, int rounds) {
      if (client == kLibrary) MeasureBlock(rounds, figures[kLibrary], LibraryRoundTrip);
      if (client == kRaw)
        MeasureBlock(rounds, figures[kRaw], [fd] { return bench::RawRoundTrip(fd); });
      if (client == kPySerial) pyserial.Block(rounds, figures[kPySerial]);
    };
    for (int c = 0; c < clients; ++c) {
      block(c, options.warmup);
      figures[c].StartRun();
    }
    for (int cycle = 0; cycle < options.blocks; ++cycle) {
      for (int c = 0; c < clients; ++c) block((c + run) % clients, options.block);
    }
    for (int c = 0; c < clients; ++c) figures[c].EndRun();
    pyserial.Stop();
    close(fd);
    PortClose();
  }
  PrintClient("library", figures[kLibrary]);
  PrintClient("raw_termios", figures[kRaw]);
  if (clients == 3) PrintClient("pyserial", figures[kPySerial]);
  PrintRatios("library", figures[kLibrary], figures[kRaw]);
  if (clients == 3) PrintRatios("pyserial", figures[kPySerial], figures[kRaw]);
  return 0;
}
