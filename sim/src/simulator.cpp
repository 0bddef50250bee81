// SPDX-License-Identifier: MIT
// The public Simulator: the controller model and the fault layer behind one mutex, served on a
// pty by Server, with the log of received lines.
#include "kelsim/simulator.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "controller.h"
#include "fault_layer.h"
#include "line_server.h"
#include "tcp_server.h"

namespace kelsim {

using Clock = std::chrono::steady_clock;

struct Simulator::Impl {
  Impl() : model(Clock::now()) {}

  RawHandler Raw() {
    return [this](const char* data, size_t length) { OnRaw(data, length); };
  }
  LineHandler Line() {
    return [this](const std::string& line, Clock::time_point at) { return OnLine(line, at); };
  }

  // The server as it is now (it outlives a call made through it); nullptr before the first Start.
  std::shared_ptr<LineServer> Current() const {
    std::lock_guard lock(serverMutex);
    return server;
  }

  // Starts `start()`'s server unless one is running.
  template <typename StartServer>
  bool StartWith(StartServer start) {
    std::lock_guard lifecycle(startMutex);
    if (const auto now = Current(); now && now->Running()) return false;
    std::shared_ptr<LineServer> started = start();
    if (!started) return false;
    started->SetLineTime(lineTime.load());
    std::lock_guard lock(serverMutex);
    server = std::move(started);
    return true;
  }

  void OnRaw(const char* data, size_t length) {
    std::lock_guard lock(mutex);
    raw.append(data, length);
    if (raw.size() >= 2 * kRawBytes) {  // trimmed in halves: cheap per byte
      droppedRaw += raw.size() - kRawBytes;
      raw.erase(0, raw.size() - kRawBytes);
    }
  }

  Outgoing OnLine(const std::string& line, Clock::time_point at) {
    Outgoing out;
    LoggedLine entry{at, line};
    std::function<void(const LoggedLine&)> notify;
    {
      std::lock_guard lock(mutex);
      log.push_back(entry);
      if (log.size() > kLoggedLines) {
        log.pop_front();
        ++droppedLines;
      }
      logChanged.notify_all();
      std::optional<Reply> sourced;
      if (replySource) sourced = replySource(line);
      const Reply reply = sourced ? *sourced : faults.Choose(line);
      if (reply.kind != Reply::Kind::Silence) {
        out.send = true;
        out.bytes =
            faults.Shape(reply.kind == Reply::Kind::Model ? model.Execute(line, at) : reply.bytes);
        out.delay = replyDelay;
        out.chunkBytes = chunkBytes;
        out.gap = chunkGap;
      }
      notify = observer;
    }
    if (notify) notify(entry);
    return out;
  }

  mutable std::mutex mutex;
  mutable std::condition_variable logChanged;
  Controller model;
  FaultLayer faults;
  Clock::duration replyDelay{};
  size_t chunkBytes = 0;
  Clock::duration chunkGap{};
  std::deque<LoggedLine> log;
  size_t droppedLines = 0;
  std::string raw;
  size_t droppedRaw = 0;
  static constexpr size_t kRawBytes = Simulator::kRawBytes;
  static constexpr size_t kLoggedLines = Simulator::kLoggedLines;
  std::function<void(const LoggedLine&)> observer;
  std::function<std::optional<Reply>(const std::string&)> replySource;
  std::atomic<bool> lineTime{false};
  std::mutex startMutex;           // one Start at a time
  mutable std::mutex serverMutex;  // guards the pointer only, never held during a call through it
  std::shared_ptr<LineServer> server;  // last: its thread calls back into the members above
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}
Simulator::~Simulator() { Stop(); }

bool Simulator::Start(const std::string& linkPath) {
  return impl_->StartWith([&] { return StartPtyServer(impl_->Raw(), impl_->Line(), linkPath); });
}

bool Simulator::StartTcp(const std::string& host, int port, bool rfc2217, std::string* error) {
  std::string reason = "already serving";
  const bool started = impl_->StartWith([&]() -> std::unique_ptr<LineServer> {
    reason.clear();
    return StartTcpServer(impl_->Raw(), impl_->Line(), TcpEndpoint{host, port, rfc2217}, &reason);
  });
  if (!started && error != nullptr) *error = reason;
  return started;
}

void Simulator::SetLineTime(bool on) {
  impl_->lineTime.store(on);
  if (const auto server = impl_->Current()) server->SetLineTime(on);
}

void Simulator::Stop() {
  if (const auto server = impl_->Current()) server->Stop();
}
bool Simulator::Running() const {
  const auto server = impl_->Current();
  return server && server->Running();
}
std::string Simulator::SlavePath() const {
  const auto server = impl_->Current();
  return server ? server->SlavePath() : "";
}
std::string Simulator::DevicePath() const {
  const auto server = impl_->Current();
  return server ? server->DevicePath() : "";
}
void Simulator::HangUp() {
  if (const auto server = impl_->Current()) server->HangUp();
}
bool Simulator::Reconnect() {
  const auto server = impl_->Current();
  return server && server->Reconnect();
}
int Simulator::LineRate() const {
  const auto server = impl_->Current();
  return server ? server->LineRate() : 0;
}

#define KELSIM_LOCKED std::lock_guard lock(impl_->mutex)

std::vector<std::string> Simulator::Lines() const {
  KELSIM_LOCKED;
  std::vector<std::string> lines;
  lines.reserve(impl_->log.size());
  for (const LoggedLine& entry : impl_->log) lines.push_back(entry.text);
  return lines;
}

std::vector<LoggedLine> Simulator::Log() const {
  KELSIM_LOCKED;
  return {impl_->log.begin(), impl_->log.end()};
}

void Simulator::ClearLog() {
  KELSIM_LOCKED;
  impl_->log.clear();
  impl_->raw.clear();
  impl_->droppedLines = impl_->droppedRaw = 0;
}

bool Simulator::WaitForLines(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->logChanged.wait_for(
      lock, timeout, [&] { return impl_->log.size() + impl_->droppedLines >= count; });
}

std::string Simulator::RawReceived() const {
  KELSIM_LOCKED;
  if (impl_->raw.size() <= kRawBytes) return impl_->raw;
  return impl_->raw.substr(impl_->raw.size() - kRawBytes);
}

size_t Simulator::DroppedLines() const {
  KELSIM_LOCKED;
  return impl_->droppedLines;
}

size_t Simulator::DroppedRawBytes() const {
  KELSIM_LOCKED;
  return impl_->droppedRaw + (impl_->raw.size() > kRawBytes ? impl_->raw.size() - kRawBytes : 0);
}

void Simulator::SetLineObserver(std::function<void(const LoggedLine&)> observer) {
  KELSIM_LOCKED;
  impl_->observer = std::move(observer);
}

void Simulator::SetSilent(bool on) {
  KELSIM_LOCKED;
  impl_->faults.SetSilent(on);
}

void Simulator::SilenceNextLines(int n) {
  KELSIM_LOCKED;
  impl_->faults.SilenceNextLines(n);
}

void Simulator::SetReplyDelay(std::chrono::milliseconds d) {
  KELSIM_LOCKED;
  impl_->replyDelay = d;
}

void Simulator::SetChunking(size_t chunkBytes, std::chrono::milliseconds gap) {
  KELSIM_LOCKED;
  impl_->chunkBytes = chunkBytes;
  impl_->chunkGap = gap;
}

void Simulator::SetNoise(std::string bytesBeforeEachReply) {
  KELSIM_LOCKED;
  impl_->faults.SetNoise(std::move(bytesBeforeEachReply));
}

void Simulator::SetOverlong(size_t fillerChars) {
  KELSIM_LOCKED;
  impl_->faults.SetOverlong(fillerChars);
}

void Simulator::ScriptNext(Reply r) {
  KELSIM_LOCKED;
  impl_->faults.ScriptNext(std::move(r));
}

void Simulator::ScriptMatching(const std::string& regex, std::vector<Reply> replies) {
  KELSIM_LOCKED;
  impl_->faults.ScriptMatching(regex, std::move(replies));
}

void Simulator::SetReplySource(
    std::function<std::optional<Reply>(const std::string& line)> source) {
  KELSIM_LOCKED;
  impl_->replySource = std::move(source);
}

void Simulator::ClearScripts() {
  KELSIM_LOCKED;
  impl_->faults.ClearScripts();
}

int Simulator::PortLatch(char port) const {
  KELSIM_LOCKED;
  return impl_->model.PortLatch(port);
}

int Simulator::PortDirection(char port) const {
  KELSIM_LOCKED;
  return impl_->model.PortDirection(port);
}

int Simulator::ReadPort(char port) const {
  KELSIM_LOCKED;
  return impl_->model.ReadPort(port, Clock::now());
}

void Simulator::SetPortInputs(char port, int value) {
  KELSIM_LOCKED;
  impl_->model.SetPortInputs(port, value);
}

void Simulator::SetAdcChannel(int channel, int value12) {
  KELSIM_LOCKED;
  impl_->model.adc().SetConstant(channel, value12);
}

void Simulator::SetAdcWaveform(int channel, std::function<int(double seconds)> f) {
  KELSIM_LOCKED;
  impl_->model.adc().SetWaveform(channel, std::move(f));
}

std::vector<int> Simulator::PcsaValues() const {
  KELSIM_LOCKED;
  return impl_->model.kelnet().PcsaValues();
}

KelnetSelection Simulator::Kelnet() const {
  KELSIM_LOCKED;
  return impl_->model.kelnet().Selection();
}

std::vector<int> Simulator::KelnetWrites() const {
  KELSIM_LOCKED;
  return impl_->model.kelnet().Writes();
}

int Simulator::BaudRate() const {
  KELSIM_LOCKED;
  return impl_->model.BaudRate();
}

MotorState Simulator::Motor(int m) const {
  KELSIM_LOCKED;
  return impl_->model.chip().Motor(m, Clock::now());
}

int Simulator::TriggerMask() const {
  KELSIM_LOCKED;
  return impl_->model.chip().TriggerMask();
}

void Simulator::SetMotorChipPosition(int m, long long pos) {
  KELSIM_LOCKED;
  impl_->model.chip().SetPosition(m, pos, Clock::now());
}

void Simulator::PowerOn() {
  KELSIM_LOCKED;
  impl_->model = Controller(Clock::now());
}

void Simulator::SetTimeScale(double s) {
  KELSIM_LOCKED;
  impl_->model.chip().SetTimeScale(s, Clock::now());
}

void Simulator::SetChipNeverReady(bool on) {
  KELSIM_LOCKED;
  impl_->model.chip().SetNeverReady(on);
}

void Simulator::SetChipNeverAcknowledges(bool on) {
  KELSIM_LOCKED;
  impl_->model.chip().SetNeverAcknowledges(on);
}

void Simulator::SetChipSlowAcknowledge(std::chrono::milliseconds d) {
  KELSIM_LOCKED;
  impl_->model.chip().SetSlowAcknowledge(d);
}

#undef KELSIM_LOCKED

}  // namespace kelsim
