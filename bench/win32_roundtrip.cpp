// SPDX-License-Identifier: MIT
// The Windows round-trip bench (run under Wine by scripts/bench_wine.sh): the DLL
// (KelCommand("PRA")) against two raw Win32 clients on the same kind of port, finely interleaved in
// one process: a plain one (a synchronous handle, ReadFile of one byte at a time, each within a
// bound) and an overlapped one (WaitCommEvent and ReadFile of what is queued, as the library
// reads). Each client has a simulator of its own; one process is one run (the DLL reads KEL900_COM7
// at its load, so the script rotates the ports from run to run).
//
//   KEL900_COM7=PORT kel900_bench_win32 [--blocks N] [--block N] [--warmup N] --run R PLAIN
//   OVERLAPPED
//
// PORT, PLAIN, OVERLAPPED: COM device names (\\.\COM21). Wall time: each round trip on its own
// (QueryPerformanceCounter); no CPU figures (Wine's process times move in steps of 10 ms or
// more). Prints, for the run, each client's median round trip and its ratio to the overlapped
// client's.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kel900.h"

namespace {

constexpr int kBenchPort = 7;
constexpr DWORD kReplyBoundMs = 1000;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "win32 bench: %s (error %lu)\n", what, GetLastError());
  std::exit(1);
}

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// 9600 8N1, no flow control, DTR and RTS on; `timeouts` as the client reads.
HANDLE OpenPort(const std::string& name, DWORD flags, const COMMTIMEOUTS& timeouts) {
  HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            flags, nullptr);
  if (port == INVALID_HANDLE_VALUE) Fail("a raw client cannot open its port");
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(port, &dcb)) Fail("a raw client's line settings");
  COMMTIMEOUTS copy = timeouts;
  SetCommTimeouts(port, &copy);
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  return port;
}

// The plain client: WriteFile, then ReadFile of one byte at a time until the prompt, each within
// the bound. (Wine waits out the whole constant of the "return at the first byte" time-outs.)
struct PlainClient {
  HANDLE port = INVALID_HANDLE_VALUE;
  void Open(const std::string& name) {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadTotalTimeoutConstant = kReplyBoundMs;
    port = OpenPort(name, 0, timeouts);
  }
  bool RoundTrip() {
    DWORD count = 0;
    if (!WriteFile(port, "PRA\r", 4, &count, nullptr) || count != 4) return false;
    char byte = 0;
    do {
      if (!ReadFile(port, &byte, 1, &count, nullptr) || count == 0) return false;
    } while (byte != '>');
    return true;
  }
  void Close() { CloseHandle(port); }
};

// The overlapped client: what the library does on its receive path, in the caller's thread.
struct OverlappedClient {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  void Open(const std::string& name) {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    port = OpenPort(name, FILE_FLAG_OVERLAPPED, timeouts);
    SetCommMask(port, EV_RXCHAR);
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  bool Await(OVERLAPPED* record, BOOL started, DWORD* count) {
    if (started) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(record->hEvent, kReplyBoundMs) != WAIT_OBJECT_0) {
      SetCommMask(port, EV_RXCHAR);  // ends a pending event wait
      CancelIo(port);
      GetOverlappedResult(port, record, count, TRUE);
      return false;
    }
    return GetOverlappedResult(port, record, count, FALSE) != 0;
  }
  bool RoundTrip() {
    OVERLAPPED record = {};
    record.hEvent = event;
    DWORD count = 0;
    if (!Await(&record, WriteFile(port, "PRA\r", 4, &count, &record), &count) || count != 4)
      return false;
    char reply[256];
    for (;;) {
      DWORD errors = 0;
      COMSTAT status = {};
      ClearCommError(port, &errors, &status);
      if (status.cbInQue == 0) {
        DWORD events = 0;
        record = OVERLAPPED{};
        record.hEvent = event;
        if (!Await(&record, WaitCommEvent(port, &events, &record), &count)) return false;
        continue;
      }
      const DWORD wanted = std::min<DWORD>(status.cbInQue, sizeof reply);
      record = OVERLAPPED{};
      record.hEvent = event;
      if (!Await(&record, ReadFile(port, reply, wanted, &count, &record), &count)) return false;
      if (std::memchr(reply, '>', count) != nullptr) return true;
    }
  }
  void Close() {
    CloseHandle(port);
    CloseHandle(event);
  }
};

// Every measured round trip of one client, in microseconds.
using Figures = std::vector<double>;

template <typename RoundTrip>
void Block(int rounds, Figures& figures, RoundTrip roundTrip) {
  for (int i = 0; i < rounds; ++i) {
    const double t0 = Seconds();
    if (!roundTrip()) Fail("a round trip failed");
    figures.push_back((Seconds() - t0) * 1e6);
  }
}

double Median(Figures values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int run = 0, blocks = 10, block = 50, warmup = 20;
  std::vector<std::string> ports;
  for (int i = 1; i < argc; ++i) {
    int* count = nullptr;
    if (std::strcmp(argv[i], "--run") == 0) count = &run;
    if (std::strcmp(argv[i], "--blocks") == 0) count = &blocks;
    if (std::strcmp(argv[i], "--block") == 0) count = &block;
    if (std::strcmp(argv[i], "--warmup") == 0) count = &warmup;
    if (count != nullptr && i + 1 < argc) {
      *count = std::atoi(argv[++i]);
    } else {
      ports.push_back(argv[i]);
    }
  }
  if (ports.size() != 2 || run < 0 || blocks < 1 || block < 1 || warmup < 0) {
    std::fprintf(stderr,
                 "usage: KEL900_COM7=PORT kel900_bench_win32 [--blocks N] [--block N] "
                 "[--warmup N] --run R PLAIN OVERLAPPED\n");
    return 2;
  }
  const char* names[3] = {"library", "raw_plain", "raw_overlapped"};
  Figures figures[3];
  if (PortOpen(kBenchPort) != 1) Fail(KelGetErrorMessage());
  PlainClient plain;
  plain.Open(ports[0]);
  OverlappedClient overlapped;
  overlapped.Open(ports[1]);
  const auto measure = [&](int client, int rounds) {
    if (client == 0) Block(rounds, figures[0], [] { return KelCommand("PRA") == 1; });
    if (client == 1) Block(rounds, figures[1], [&] { return plain.RoundTrip(); });
    if (client == 2) Block(rounds, figures[2], [&] { return overlapped.RoundTrip(); });
  };
  for (int c = 0; c < 3; ++c) {
    measure(c, warmup);
    figures[c].clear();
  }
  for (int cycle = 0; cycle < blocks; ++cycle) {
    for (int i = 0; i < 3; ++i) measure((i + run) % 3, block);
  }
  plain.Close();
  overlapped.Close();
  PortClose();
  const double reference = Median(figures[2]);
  for (int c = 0; c < 3; ++c) {
    Figures& m = figures[c];
    std::sort(m.begin(), m.end());
    std::printf("win32 run=%d client=%s rounds=%zu median_us=%.1f p99_us=%.1f median_x=%.3f\n", run,
                names[c], m.size(), m[m.size() / 2], m[m.size() * 99 / 100],
                m[m.size() / 2] / reference);
  }
  std::fflush(stdout);
  return 0;
}
