// SPDX-License-Identifier: MIT
#include "worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "http_exchange.h"

namespace panel {

namespace {

constexpr size_t kQueueLimit = 32;
constexpr double kPortAPollSeconds = 0.25;
constexpr double kMotorPollSeconds = 0.1;
constexpr double kSampleFlushSeconds = 0.05;  // analog batches: 20 events a second at most
constexpr double kStateSeconds = 0.1;         // state snapshots: 10 a second at most
constexpr double kBackOffSeconds = 2.0;       // after a poll timed out: leave the link to requests
constexpr int kTimedOut = 26;

}  // namespace

json ToJson(const AnalogSettings& s) {
  return {{"resolution", s.resolution},
          {"channels", s.channels},
          {"intervalMs", s.intervalMs},
          {"running", s.running}};
}

Worker::Worker(Controller& controller, EventHub& hub) : controller_(controller), hub_(hub) {}

Worker::~Worker() { Stop(); }

void Worker::Start() {
  thread_ = std::thread([this] {
    PublishState(PanelSeconds());
    Loop();
  });
}

void Worker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (Queued& q : queue_) q.reply.set_value({{"error", "the panel is shutting down"}});
  queue_.clear();
}

std::optional<std::future<json>> Worker::Submit(Job job, std::optional<Clock::time_point> expires) {
  std::future<json> future;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || shutDown_ || queue_.size() >= kQueueLimit) return std::nullopt;
    queue_.push_back({std::move(job), {}, expires});
    future = queue_.back().reply.get_future();
  }
  wake_.notify_all();
  return future;
}

std::future<json> Worker::Shutdown(Job last) {
  std::future<json> future;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Queued& q : queue_) q.reply.set_value({{"error", "the panel is shutting down"}});
    queue_.clear();
    shutDown_ = true;
    queue_.push_back({std::move(last), {}, std::nullopt});
    future = queue_.back().reply.get_future();
  }
  wake_.notify_all();
  return future;
}

void Worker::SetAnalog(const AnalogSettings& settings) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    analog_ = settings;
  }
  wake_.notify_all();
}

AnalogSettings Worker::Analog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return analog_;
}

void Worker::Wake() { wake_.notify_all(); }

std::string Worker::StateJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stateJson_;
}

double Worker::NextPollDue(double now, const AnalogSettings& analog, bool watched) const {
  double due = INFINITY;
  bool motorMoving = false;
  for (int m = 0; m < Controller::kMotors; ++m)
    motorMoving = motorMoving || controller_.MotorMoving(m);
  // A move is followed to its end even with nobody watching, so that the bookkeeping is right.
  if (motorMoving) due = std::min(due, motorsDueAt_);
  if (watched) {
    due = std::min(due, portADueAt_);
    if (analog.running && !analog.channels.empty()) due = std::min(due, roundDueAt_);
  }
  if (controller_.LinkState() != Link::Live) due = INFINITY;  // polls would only time out
  if (due != INFINITY) due = std::max(due, backOffUntil_);
  due = std::min(due, controller_.NextReconnectAt());
  if (stateDirty_) due = std::min(due, std::max(now, lastStatePublished_ + kStateSeconds));
  if (!pendingSamples_.empty()) due = std::min(due, lastFlush_ + kSampleFlushSeconds);
  return due;
}

void Worker::Loop() {
  for (;;) {
    std::optional<Queued> job;
    AnalogSettings analog;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_) return;
        if (!queue_.empty()) break;
        const double now = PanelSeconds();
        const double due = NextPollDue(now, analog_, hub_.Subscribers() > 0);
        if (due <= now) break;
        if (due == INFINITY) {
          wake_.wait(lock);
        } else {
          wake_.wait_for(lock, std::chrono::duration<double>(due - now));
        }
      }
      if (!queue_.empty()) {
        job.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      analog = analog_;
    }
    const double now = PanelSeconds();
    if (job && job->expires && Clock::now() >= *job->expires) {
      job->reply.set_value({{"error", "dropped: it waited longer than its requester"}});
      continue;
    }
    if (job) {
      json reply;
      try {
        reply = job->job(controller_);
      } catch (const std::exception& e) {
        reply = {{"error", e.what()}};
      }
      // The state first: whoever has the reply finds its effect in the state too. Its event waits
      // for its turn: at most 10 a second, however many calls come.
      RefreshState(now);
      stateDirty_ = true;
      job->reply.set_value(std::move(reply));
      if (PanelSeconds() >= lastStatePublished_ + kStateSeconds) PublishState(PanelSeconds());
      continue;
    }
    if (controller_.NextReconnectAt() <= now) {
      controller_.Reconnect(now);
      stateDirty_ = true;
    }
    if (controller_.LinkState() == Link::Live) RunPoll(now, analog);
    FlushSamples(PanelSeconds(), false);
    if (stateDirty_ && PanelSeconds() >= lastStatePublished_ + kStateSeconds)
      PublishState(PanelSeconds());
  }
}

void Worker::RunPoll(double now, const AnalogSettings& analog) {
  if (now < backOffUntil_) return;
  const bool watched = hub_.Subscribers() > 0;
  if (analog.resolution != lastAnalog_.resolution || analog.channels != lastAnalog_.channels ||
      analog.running != lastAnalog_.running) {
    FlushSamples(now, true);  // a batch holds readings of one resolution
    nextChannel_ = 0;
    roundDueAt_ = now;
    rateWindowStart_ = now;
    rateWindowCount_ = 0;
    achievedRate_ = 0;
    stateDirty_ = true;
  }
  lastAnalog_ = analog;

  auto timedOut = [&] {
    const auto& error = controller_.LastPollError();
    return error && error->at >= now && error->code == kTimedOut;
  };

  // One library step per pass, so that a queued request waits for at most one of them. The most
  // overdue poll goes first.
  enum { None, Motors, PortA, Analog } which = None;
  double mostOverdue = INFINITY;
  bool motorMoving = false;
  for (int m = 0; m < Controller::kMotors; ++m)
    motorMoving = motorMoving || controller_.MotorMoving(m);
  if (motorMoving && motorsDueAt_ <= now && motorsDueAt_ < mostOverdue)
    which = Motors, mostOverdue = motorsDueAt_;
  if (watched && portADueAt_ <= now && portADueAt_ < mostOverdue)
    which = PortA, mostOverdue = portADueAt_;
  if (watched && analog.running && !analog.channels.empty() && roundDueAt_ <= now &&
      roundDueAt_ < mostOverdue) {
    which = Analog;
  }

  switch (which) {
    case None:
      return;
    case Motors:
      for (int m = 0; m < Controller::kMotors; ++m) {
        if (controller_.MotorMoving(m)) controller_.PollMotor(m);
      }
      motorsDueAt_ = PanelSeconds() + kMotorPollSeconds;
      stateDirty_ = true;  // the progress moves on
      break;
    case PortA:
      controller_.PollPortA();
      portADueAt_ = PanelSeconds() + kPortAPollSeconds;
      stateDirty_ = true;
      break;
    case Analog: {
      if (nextChannel_ >= analog.channels.size()) nextChannel_ = 0;
      const int channel = analog.channels[nextChannel_];
      if (auto sample = controller_.SampleAnalog(analog.resolution, channel)) {
        pendingSamples_.push_back(
            {std::round(sample->at * 1e6) / 1e6, sample->channel, sample->value});
        ++rateWindowCount_;
      }
      if (++nextChannel_ >= analog.channels.size()) {
        nextChannel_ = 0;
        // The next round is due an interval after this one began; a late round does not bunch up.
        roundDueAt_ =
            std::max(roundDueAt_ + analog.intervalMs / 1000.0, analog.intervalMs > 0 ? now : 0.0);
      }
      break;
    }
  }
  if (timedOut()) {
    backOffUntil_ = PanelSeconds() + kBackOffSeconds;
    stateDirty_ = true;
  }
}

void Worker::FlushSamples(double now, bool force) {
  const double windowSeconds = now - rateWindowStart_;
  if (windowSeconds >= 1.0) {
    achievedRate_ = static_cast<double>(rateWindowCount_) / windowSeconds;
    rateWindowStart_ = now;
    rateWindowCount_ = 0;
  }
  if (pendingSamples_.empty() || (!force && now < lastFlush_ + kSampleFlushSeconds)) return;
  json event = {{"samples", std::move(pendingSamples_)},
                {"rate", achievedRate_},
                {"resolution", lastAnalog_.resolution}};
  pendingSamples_ = json::array();
  lastFlush_ = now;
  hub_.Publish("analog", JsonText(event));
}

void Worker::RefreshState(double now) {
  json snapshot = controller_.Snapshot();
  AnalogSettings analog = Analog();
  json analogJson = ToJson(analog);
  const bool live = controller_.LinkState() == Link::Live;
  analogJson["rate"] = analog.running && live ? achievedRate_ : 0.0;
  snapshot["analog"] = analogJson;
  snapshot["backedOff"] = now < backOffUntil_;
  std::string text = JsonText(snapshot);
  std::lock_guard<std::mutex> lock(mutex_);
  stateJson_ = std::move(text);
}

void Worker::PublishState(double now) {
  RefreshState(now);
  hub_.Publish("state", StateJson());
  lastStatePublished_ = now;
  stateDirty_ = false;
}

}  // namespace panel
