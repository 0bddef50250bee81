// SPDX-License-Identifier: MIT
// The console's control events set the stop event; a thread of its own reads the control channel
// with blocking reads and hands the lines over under a lock, which the stop takes for good.
#include <windows.h>

#include <mutex>
#include <thread>

#include "stop_and_control.h"

namespace kelsim::program {
namespace {

HANDLE gStop = nullptr;
std::string gControlPath;
bool gNamedPipe = false;
HANDLE gControl = INVALID_HANDLE_VALUE;  // the file, or the named pipe's first instance

std::mutex gLinesMutex;
const std::function<void(const std::string&)>* gOnLine = nullptr;  // null once stopped

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(gStop);
  return TRUE;  // handled: the main thread stops the simulator and returns from main
}

bool IsNamedPipe(const std::string& path) {
  return path.rfind("\\\\.\\pipe\\", 0) == 0 || path.rfind("//./pipe/", 0) == 0;
}

HANDLE NewPipeInstance(const std::string& path) {
  return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 0, 4096, 0, nullptr);
}

// Reads `handle` to its end, line by line.
void ReadLines(HANDLE handle, std::string& pending) {
  char buffer[1024];
  DWORD n = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    pending.append(buffer, n);
    for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard lock(gLinesMutex);
      if (gOnLine == nullptr) return;
      (*gOnLine)(line);
    }
  }
}

void ReadControl() {
  std::string pending;
  if (!gNamedPipe) {
    ReadLines(gControl, pending);
    return;
  }
  // One writer after another; the next instance listens while one is read, so that a writer
  // never finds the pipe busy.
  HANDLE next = gControl;
  for (;;) {
    HANDLE current = next;
    if (!ConnectNamedPipe(current, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(current);
      return;
    }
    next = NewPipeInstance(gControlPath);
    ReadLines(current, pending);
    pending.clear();  // a writer's unfinished line is not the next writer's
    DisconnectNamedPipe(current);
    CloseHandle(current);
    if (next == INVALID_HANDLE_VALUE) return;
  }
}

}  // namespace

void CatchStopRequests() {
  gStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool OpenControl(const std::string& path) {
  gControlPath = path;
  gNamedPipe = IsNamedPipe(path);
  // Read and write, as for a FIFO on POSIX: a writer that closes it is no end of file.
  gControl = gNamedPipe ? NewPipeInstance(path)
                        : CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  return gControl != INVALID_HANDLE_VALUE;
}

void RunUntilStopped(const std::function<void(const std::string& line)>& onLine) {
  {
    std::lock_guard lock(gLinesMutex);
    gOnLine = &onLine;
  }
  if (gControl != INVALID_HANDLE_VALUE) std::thread(ReadControl).detach();
  WaitForSingleObject(gStop, INFINITE);
  std::lock_guard lock(gLinesMutex);
  gOnLine = nullptr;
}

void RequestStop() { SetEvent(gStop); }

void CloseControl() {
  // The reading thread may still be in a read on the handle: the process's end closes it.
}

}  // namespace kelsim::program
