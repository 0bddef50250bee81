// SPDX-License-Identifier: MIT
// Helpers shared by the test cases: timing, the simulator's received lines, a second handle on the
// simulator's port.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "harness.h"
#include "library.h"
#include "simulator.h"

namespace kelwin {

// GetTickCount moves in 16 ms steps under Wine: lower bounds on time allow one step per deadline.
constexpr long kTickSlackMs = 16;

template <typename Call>
long MillisecondsOf(Call&& call) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  call();
  QueryPerformanceCounter(&end);
  return static_cast<long>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
}

std::string Describe(const std::vector<std::string>& lines);
#define CHECK_LINES(actual, ...)                                                           \
  do {                                                                                     \
    const std::vector<std::string> expectedLines = __VA_ARGS__;                            \
    const std::vector<std::string> actualLines = (actual);                                 \
    if (actualLines != expectedLines) {                                                    \
      ::kelwin::RecordFailure(__FILE__, __LINE__,                                          \
                              "lines " + ::kelwin::Describe(actualLines) + ", expected " + \
                                  ::kelwin::Describe(expectedLines));                      \
    }                                                                                      \
  } while (0)

// Ends the case as skipped when no simulator is set up.
void RequireSimulator();

// Opens the simulator's port through the library and marks the log.
void OpenSimPort(Library& kel);

// A second handle on a COM port, to look at what the library did to it (speed, modem lines). Wine
// does not make COM ports exclusive; on Windows the open fails while the library holds the port.
class PortObserver {
 public:
  explicit PortObserver(int port);
  ~PortObserver();
  bool Opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD BaudRate() const;
  // The modem status (MS_DSR_ON, ...); false when the port cannot tell.
  bool ModemStatus(DWORD* status) const;

 private:
  HANDLE handle_;
};

}  // namespace kelwin
