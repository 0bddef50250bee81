// SPDX-License-Identifier: MIT
// Serves a controller on a pty: one thread poll()s the master and a wake pipe, assembles lines,
// hands each to the line handler and writes the answer when it is due. Nothing here knows the
// command language.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "line_assembler.h"
#include "line_server.h"
#include "output_queue.h"
#include "pty.h"

namespace kelsim {

class Server final : public LineServer {
 public:
  using Clock = std::chrono::steady_clock;

  Server(RawHandler onRaw, LineHandler onLine);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Start(const std::string& linkPath);
  void Stop() override;
  bool Running() const override;
  std::string SlavePath() const override;
  std::string DevicePath() const override;
  void HangUp() override;
  bool Reconnect() override;
  int LineRate() const override;  // what the slave's termios say
  void SetLineTime(bool on) override;

 private:
  void Serve();
  void ReadMaster();
  // Line time: what one byte takes at the slave's rate now (zero when off or unknown), and the
  // host's bytes handed on once they would have arrived.
  Clock::duration ByteTime() const;
  void TakeArrived(Clock::time_point now);
  void HandBytes(const char* data, size_t length, Clock::time_point at);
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
  struct Arriving {
    Clock::time_point at;  // when its last bit would arrive
    char byte;
  };
  std::deque<Arriving> arriving_;  // with line time: read, not yet arrived
  Clock::time_point lineFreeAt_{};
  std::atomic<bool> lineTime_{false};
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
