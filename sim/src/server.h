// SPDX-License-Identifier: MIT
// Serves a controller on a pty: one thread poll()s the master and a wake pipe, assembles lines,
// hands each to the line handler and writes the answer when it is due. Nothing here knows the
// command language.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "line_assembler.h"
#include "output_queue.h"
#include "pty.h"

namespace kelsim {

struct Outgoing {
  bool send = false;
  std::string bytes;
  std::chrono::steady_clock::duration delay{};
  size_t chunkBytes = 0;  // 0: in one piece
  std::chrono::steady_clock::duration gap{};
};

class Server {
 public:
  using Clock = std::chrono::steady_clock;
  using RawHandler = std::function<void(const char* data, size_t length)>;
  using LineHandler = std::function<Outgoing(const std::string& line, Clock::time_point at)>;

  Server(RawHandler onRaw, LineHandler onLine);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Start(const std::string& linkPath);
  void Stop();
  bool Running() const;
  std::string SlavePath() const;
  std::string DevicePath() const;
  void HangUp();
  bool Reconnect();

 private:
  void Serve();
  void ReadMaster();
  void RunOnServer(const std::function<void()>& task);  // inline when the thread is not running
  void RunTasks();
  void CloseLine();
  bool OpenLine();

  RawHandler onRaw_;
  LineHandler onLine_;

  // Owned by the server thread while it runs (tasks touch them there), else by the caller.
  Pty pty_;
  LineAssembler assembler_;
  OutputQueue output_;
  bool masterBroken_ = false;  // the master reported a hang-up: stop polling it
  bool quit_ = false;

  std::thread thread_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::mutex taskMutex_;
  std::deque<std::function<void()>> tasks_;
  bool serving_ = false;  // guarded by taskMutex_: the thread takes tasks

  std::mutex lifecycleMutex_;  // serialises Start, Stop, HangUp and Reconnect
  mutable std::mutex pathMutex_;
  std::string slavePath_, linkPath_;
  bool running_ = false;
};

}  // namespace kelsim
