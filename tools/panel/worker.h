// SPDX-License-Identifier: MIT
// Worker: the one thread that calls the library. Requests from the HTTP threads wait in a queue and
// always go before polling; polls are not queued but kept as a schedule (analog sampling, port A,
// moving motors), so a backlog of them can never form. Readings go out through the EventHub.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller.h"
#include "event_hub.h"

namespace panel {

struct AnalogSettings {
  int resolution = 12;                 // 8, 10 or 12
  std::vector<int> channels{0, 1, 2};  // 0..15, each once
  int intervalMs = 50;  // from the start of one round of reads to the next; 0 = back to back
  bool running = true;  // the plot streams from the start
};
json ToJson(const AnalogSettings& settings);

class Worker {
 public:
  using Job = std::function<json(Controller&)>;

  Worker(Controller& controller, EventHub& hub);
  ~Worker();  // stops the thread
  void Start();
  void Stop();  // the job under way finishes; queued jobs are answered with an error

  using Clock = std::chrono::steady_clock;
  // Queues a job; nullopt when the queue is full. The future holds the job's reply. A job still
  // waiting at `expires` is answered with an error instead of being run: its requester has gone.
  std::optional<std::future<json>> Submit(Job job,
                                          std::optional<Clock::time_point> expires = std::nullopt);
  // Shutdown: every queued job is answered with an error, unrun, and every later Submit refused, so
  // that nothing more goes to the port; `last` (closing it) runs next, after the job under way.
  std::future<json> Shutdown(Job last);

  void SetAnalog(const AnalogSettings& settings);
  AnalogSettings Analog() const;
  void Wake();  // a stream came or went: the polls it gates may start

  std::string StateJson() const;  // the last published snapshot, for GET /api/state

 private:
  struct Queued {
    Job job;
    std::promise<json> reply;
    std::optional<Clock::time_point> expires;
  };
  void Loop();
  void RunPoll(double now, const AnalogSettings& analog);
  double NextPollDue(double now, const AnalogSettings& analog, bool watched) const;
  void FlushSamples(double now, bool force);
  void PublishState(double now);
  void RefreshState(double now);  // the state for GET /api/state, without an event

  Controller& controller_;
  EventHub& hub_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  AnalogSettings analog_;
  bool stopping_ = false;
  bool shutDown_ = false;  // Submit refuses
  std::string stateJson_ = "{}";

  // Worker thread only.
  size_t nextChannel_ = 0;
  double roundDueAt_ = 0, portADueAt_ = 0, motorsDueAt_ = 0, backOffUntil_ = 0;
  double lastFlush_ = 0, lastStatePublished_ = -1;
  bool stateDirty_ = true;
  json pendingSamples_ = json::array();
  double rateWindowStart_ = 0;
  size_t rateWindowCount_ = 0;
  double achievedRate_ = 0;
  AnalogSettings lastAnalog_;
};

}  // namespace panel
