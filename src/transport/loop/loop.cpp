// SPDX-License-Identifier: MIT
// The loop kind: no device, no descriptors. Writes go to the script's controller, which assembles
// lines; what the controller sends waits in a queue until its due tick, then becomes readable. The
// receive thread's wait is a condition variable that wakes at the earliest due tick, when output is
// queued, or on a wake-up.
#include "transport/loop/loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "transport/kinds.h"

namespace kel::transport {
namespace loop {

uint32_t Script::Now() { return platform::TickCount(); }
bool Script::KeepsOwnClock() { return false; }
void Script::Opened(Controller&) {}
void Script::Closed() {}

namespace {

// How long ClockMoved waits for the receive thread to take what became due.
constexpr auto kDeliveryBound = std::chrono::seconds(1);

bool DueBy(uint32_t due, uint32_t now) { return static_cast<int32_t>(now - due) >= 0; }

class PromptEveryLine final : public Script {
 public:
  void Heard(const std::string&, uint32_t now, Controller& controller) override {
    controller.Send("\r\n>", now);
  }
};
PromptEveryLine gPromptEveryLine;

class LoopController final : public Controller {
 public:
  explicit LoopController(Script& script) : script_(script) {}

  void Send(const std::string& bytes, uint32_t due, int pieces, uint32_t gapMs) override {
    if (bytes.empty()) return;
    if (pieces < 1) pieces = 1;
    const size_t count = std::min(static_cast<size_t>(pieces), bytes.size());
    {
      std::lock_guard<std::mutex> hold(lock_);
      size_t at = 0;
      for (size_t i = 0; i < count; ++i) {
        const size_t end = bytes.size() * (i + 1) / count;
        Queue(due + static_cast<uint32_t>(i) * gapMs, bytes.substr(at, end - at));
        at = end;
      }
    }
    changed_.notify_all();
  }

  void ClockMoved() override {
    std::unique_lock<std::mutex> hold(lock_);
    MoveDue();
    changed_.notify_all();
    // While a caller holds the port, it reads what is due itself.
    changed_.wait_for(hold, kDeliveryBound, [this] {
      return !receiverRunning_ || !receiverHolds_ || (readable_.empty() && receiverWaiting_);
    });
  }

  size_t Pending() override {
    std::lock_guard<std::mutex> hold(lock_);
    size_t bytes = 0;
    for (const Output& output : pending_) bytes += output.bytes.size();
    return bytes;
  }

  size_t Readable() override {
    std::lock_guard<std::mutex> hold(lock_);
    return readable_.size();
  }

  // The caller's write: whole lines go to the script, outside the lock (it sends through us).
  void Write(const uint8_t* data, int32_t length) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int32_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r') {
          lines.push_back(line_);
          line_.clear();
        } else if (c != '\n') {
          line_ += c;
        }
      }
    }
    for (const std::string& line : lines) script_.Heard(line, script_.Now(), *this);
  }

  void Purge() {
    std::lock_guard<std::mutex> hold(lock_);
    readable_.clear();
  }

  void SetReceiverRunning(bool running) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      receiverRunning_ = running;
      receiverWaiting_ = false;
    }
    changed_.notify_all();
  }

  WaitOutcome Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    receiverWaiting_ = true;
    receiverHolds_ = true;
    changed_.notify_all();  // a ClockMoved may be waiting for the receive thread to come back
    for (;;) {
      if (woken_) {
        receiverWaiting_ = false;
        return WaitOutcome::Woken;
      }
      if (nudged_) {
        // A caller asks for the port: the receive thread hands it over and reads no more until it
        // waits here again.
        nudged_ = false;
        receiverWaiting_ = false;
        receiverHolds_ = false;
        return WaitOutcome::Woken;
      }
      MoveDue();
      if (!readable_.empty()) {
        receiverWaiting_ = false;
        return WaitOutcome::Received;
      }
      if (pending_.empty()) {
        changed_.wait(hold);
      } else {
        // On the platform's clock the earliest output falls due then; a script's own clock wakes
        // us through ClockMoved, and this wait only re-tests.
        const int32_t ahead = static_cast<int32_t>(pending_.front().due - script_.Now());
        changed_.wait_for(hold, std::chrono::milliseconds(ahead > 0 ? ahead : 1));
      }
    }
  }

  void Wake() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  void Nudge() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      nudged_ = true;
      // The receive thread hands the port over (also from the middle of a drain) and reads no more
      // until it waits here again.
      receiverHolds_ = false;
    }
    changed_.notify_all();
  }

  // The caller's wait while it holds the port: until something is readable or `ms` pass. A script
  // with its own clock moves it only with the caller's tick reads, so the caller looks again at
  // once.
  WaitOutcome AwaitReceived(uint32_t ms) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      MoveDue();
      if (!readable_.empty()) return WaitOutcome::Received;
      if (script_.KeepsOwnClock() || std::chrono::steady_clock::now() >= until)
        return WaitOutcome::TimedOut;
      auto wake = until;
      if (!pending_.empty()) {
        const int32_t ahead = static_cast<int32_t>(pending_.front().due - script_.Now());
        wake = std::min(wake, std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(ahead > 0 ? ahead : 1));
      }
      changed_.wait_until(hold, wake);
    }
  }

  uint32_t Read(uint8_t* destination, uint32_t most) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t n = readable_.size() < most ? readable_.size() : most;
    for (size_t i = 0; i < n; ++i) destination[i] = static_cast<uint8_t>(readable_[i]);
    readable_.erase(0, n);
    return static_cast<uint32_t>(n);
  }

  Script& script() { return script_; }

 private:
  struct Output {
    uint32_t due;
    std::string bytes;
  };

  // With the lock held. After every output due no later than `due`, so that equal ticks keep the
  // order they were queued in.
  void Queue(uint32_t due, std::string bytes) {
    auto at = pending_.end();
    while (at != pending_.begin() && static_cast<int32_t>(due - std::prev(at)->due) < 0) --at;
    pending_.insert(at, Output{due, std::move(bytes)});
  }

  // With the lock held.
  void MoveDue() {
    const uint32_t now = script_.Now();
    while (!pending_.empty() && DueBy(pending_.front().due, now)) {
      readable_ += pending_.front().bytes;
      pending_.pop_front();
    }
  }

  Script& script_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Output> pending_;
  // A string rather than a deque of bytes: std::string's members come from the C++ library, where
  // a deque<char> would be instantiated here, and a build without a version script would export it.
  std::string readable_;
  std::string line_;
  bool woken_ = false;
  bool nudged_ = false;
  bool receiverRunning_ = false;
  bool receiverWaiting_ = false;
  bool receiverHolds_ = true;  // the receive thread reads the port (no caller took it)
};

LoopController& ControllerOf(Port& port) { return *static_cast<LoopController*>(port.state); }

bool Open(Port& port, int32_t, const PortName&, const LineSettings&, WriteBound,
          const OpenOptions& options) {
  Script* script = options.loopScript;
  auto* controller = new LoopController(script != nullptr ? *script : gPromptEveryLine);
  port.state = controller;
  // Any id but kInvalidPort: there is no descriptor behind it, and the record's address is unique
  // while it is open.
  port.id = static_cast<PortHandle>(reinterpret_cast<uintptr_t>(controller) % 0x7fffffff) | 1;
  port.openedAt = platform::TickCount();
  controller->script().Opened(*controller);
  return true;
}

void Close(Port& port) {
  LoopController* controller = &ControllerOf(port);
  controller->script().Closed();
  delete controller;
}

void Purge(Port& port) { ControllerOf(port).Purge(); }

WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written) {
  ControllerOf(port).Write(data, length);
  *written = length;
  return WriteOutcome::CompletedAtOnce;
}

bool ArmReceiver(Port& port) {
  ControllerOf(port).SetReceiverRunning(true);
  return true;
}
void ReceiverDone(Port& port) { ControllerOf(port).SetReceiverRunning(false); }
WaitOutcome WaitForReceivedOrWake(Port& port) { return ControllerOf(port).Wait(); }
void Wake(Port& port) { ControllerOf(port).Wake(); }
void Nudge(Port& port) { ControllerOf(port).Nudge(); }
WaitOutcome AwaitReceived(Port& port, uint32_t ms) { return ControllerOf(port).AwaitReceived(ms); }

uint32_t ReadQueued(Port& port, uint8_t* destination, uint32_t most, bool* pended) {
  *pended = false;
  return ControllerOf(port).Read(destination, most);
}

}  // namespace

}  // namespace loop

// No rate, no lines; a forked child's copy is left alone (no forget) rather than destroyed: the
// opener's receive thread may have held the lock at the fork. Two read models: the caller reads its
// own answers (kLoop, as every port) or the receive thread alone reads (kLoopReceiverOnly). The
// loop's own waits know nothing of window messages, so on Windows the caller awaits the reply
// signal, whose wait wakes for them.
const Kind kLoop = {.open = loop::Open,
                    .purge = loop::Purge,
                    .close = loop::Close,
                    .write = loop::Write,
                    .armReceiver = loop::ArmReceiver,
                    .closeReceiverEvent = loop::ReceiverDone,
                    .waitForReceivedOrWake = loop::WaitForReceivedOrWake,
                    .wake = loop::Wake,
                    .readModel = ReadModel::HandedOver,
                    .nudge = loop::Nudge,
                    .awaitReceived = loop::AwaitReceived,
                    .readQueued = loop::ReadQueued};

const Kind kLoopReceiverOnly = {.open = loop::Open,
                                .purge = loop::Purge,
                                .close = loop::Close,
                                .write = loop::Write,
                                .armReceiver = loop::ArmReceiver,
                                .closeReceiverEvent = loop::ReceiverDone,
                                .waitForReceivedOrWake = loop::WaitForReceivedOrWake,
                                .wake = loop::Wake,
                                .readQueued = loop::ReadQueued};

const Kind& LoopKindFor(const OpenOptions& options) {
  return !platform::kThreadMessageQueues && !options.loopReceiverOnly ? kLoop : kLoopReceiverOnly;
}

}  // namespace kel::transport
