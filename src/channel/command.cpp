// SPDX-License-Identifier: MIT
#include "channel/command.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/library_call.h"
#include "api/status.h"
#include "channel/port_settings.h"
#include "channel/reply.h"
#include "channel/reply_ledger.h"
#include "kel900.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/ticks.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace kel::channel {
namespace {

constexpr int32_t kFirstWaitMinimumMs = 350;
constexpr int32_t kRetryWaitMinimumMs = 200;
constexpr int kRetryWaits = 3;
// Waits never grow beyond those of the slowest line rate.
constexpr int32_t kSlowestLineRate = 300;
// While answers still owed are let in, the received text is looked at this often.
constexpr uint32_t kDrainLookMs = 10;
// The longest numbered command: a few letters and "-2147483648", with the NUL.
constexpr int kNumberedCommandSize = 16;

// Prompts the controller still owes for lines that earlier transactions sent and did not see
// answered. They are let in and discarded before the next line goes out.
int32_t gPromptsOwed = 0;
// The trace tells of a port whose device has gone away once per open.
bool gHangUpTraced = false;

struct CommandLine {
  char bytes[kCommandLineSize];
  int32_t length;
  bool isBare;  // the line is a lone CR
};

// Texts the controller would answer with its help screen are never sent: '?' and "help" in any
// case.
bool IsRefused(const char* text) {
  if (text[0] == '?') return true;
  static const char kKeyword[] = "help";
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kKeyword[i]) return false;  // also stops at the NUL of a shorter text
  }
  return true;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// What goes on the line for `text`; false when the text does not fit the command line or would go
// out as more than one line (a CR or LF before other characters). CRs and LFs that end the text are
// dropped: the line carries its one CR.
bool FrameCommand(const char* text, CommandLine* line) {
  if (text[0] == '@' || text[0] == '\r') {
    line->bytes[0] = text[0];
    line->bytes[1] = '\0';
    line->length = 1;
    line->isBare = text[0] == '\r';
    return true;
  }
  size_t length = 0;
  while (length <= kLongestCommandText && text[length] != '\0') ++length;
  if (length > kLongestCommandText) return false;
  while (length > 0 && IsLineBreak(text[length - 1])) --length;
  for (size_t i = 0; i < length; ++i) {
    if (IsLineBreak(text[i])) return false;
  }
  std::memcpy(line->bytes, text, length);
  line->bytes[length] = '\r';
  line->bytes[length + 1] = '\0';
  line->length = static_cast<int32_t>(length + 1);
  line->isBare = length == 0;
  return true;
}

// Milliseconds of one reply wait: (100 / rate) * 10000, at least `minimumMs`, at most the wait of
// the slowest line rate. A rate of 0 or below waits the minimum.
int32_t ReplyWaitMs(int32_t baudRate, int32_t minimumMs) {
  if (baudRate <= 0) return minimumMs;
  const int32_t rate = baudRate < kSlowestLineRate ? kSlowestLineRate : baudRate;
  const double scaled = 100.0 / rate * 10000.0;
  return scaled > minimumMs ? static_cast<int32_t>(scaled) : minimumMs;
}

// The whole time a command's answer is given: the first wait and the three retry waits.
uint32_t TransactionBudgetMs() {
  const int32_t baud = gPortSettings.requestedBaud;
  return static_cast<uint32_t>(ReplyWaitMs(baud, kFirstWaitMinimumMs) +
                               kRetryWaits * ReplyWaitMs(baud, kRetryWaitMinimumMs));
}

// The text and the flag are emptied in one step, so that a prompt arriving meanwhile is either gone
// with the text or raises the flag over a text that holds it.
void EmptyReplySink() {
  std::lock_guard<std::mutex> hold(link::replyLock);
  link::ReplyBuffer[0] = '\0';
  link::replyComplete.store(0);
  platform::LowerReplySignal();
}

int32_t PromptsReceived() {
  std::lock_guard<std::mutex> hold(link::replyLock);
  return CountPrompts(link::ReplyBuffer);
}

// Lets the answers still owed for earlier lines arrive, and discards them. Answers that do not come
// while the line stays quiet for a first and a retry wait are taken as lost: longer than the gap
// between a command and its retry, so a late controller's answers to both are let in. False when
// the line never went quiet within a whole transaction's time: then nothing may be sent.
bool DrainOwedPrompts() {
  if (gPromptsOwed <= 0) return true;
  const int32_t baud = gPortSettings.requestedBaud;
  const uint32_t quietMs = static_cast<uint32_t>(ReplyWaitMs(baud, kFirstWaitMinimumMs) +
                                                 ReplyWaitMs(baud, kRetryWaitMinimumMs));
  const uint32_t giveUp = link::DeadlineAfter(TransactionBudgetMs());
  uint32_t quietUntil = link::DeadlineAfter(quietMs);
  for (;;) {
    bool arrived;
    {
      std::lock_guard<std::mutex> hold(link::replyLock);
      arrived = link::ReplyBuffer[0] != '\0';
      gPromptsOwed -= CountPrompts(link::ReplyBuffer);
      link::ReplyBuffer[0] = '\0';
      link::replyComplete.store(0);
      platform::LowerReplySignal();
    }
    if (gPromptsOwed <= 0) break;
    const uint32_t tick = link::Now();
    if (arrived) quietUntil = tick + quietMs;
    if (link::IsPast(tick, quietUntil)) break;
    if (link::IsPast(tick, giveUp)) return false;
    platform::PumpMessages();
    const uint32_t untilQuiet = link::MillisecondsUntilPast(tick, quietUntil);
    platform::AwaitReplySignal(untilQuiet < kDrainLookMs ? untilQuiet : kDrainLookMs);
  }
  gPromptsOwed = 0;
  return true;
}

// One reply wait: answered as soon as a pass sees the reply complete; expired when a pass that did
// not see it began after the deadline. Between passes the thread sleeps until the receive thread
// signals, a window message arrives, or the deadline passes.
bool WaitForReply(uint32_t deadline) {
  for (;;) {
    const uint32_t tick = link::Now();
    platform::PumpMessages();
    if (link::replyComplete.load(std::memory_order_acquire) != 0) return true;
    if (link::IsPast(tick, deadline)) return false;
    platform::AwaitReplySignal(link::MillisecondsUntilPast(tick, deadline));
  }
}

// After the retry's first answer: waits until every line sent has its answer, or until the
// deadline. Returns the prompts received. Every chunk that arrives raises the signal again, so
// lowering it before each count means no chunk is missed.
int32_t WaitForAnswers(int32_t linesSent, uint32_t deadline) {
  for (;;) {
    platform::LowerReplySignal();
    const uint32_t tick = link::Now();
    platform::PumpMessages();
    const int32_t prompts = PromptsReceived();
    if (prompts >= linesSent || link::IsPast(tick, deadline)) return prompts;
    platform::AwaitReplySignal(link::MillisecondsUntilPast(tick, deadline));
  }
}

// Reads the `index`-th answer of the received text as the command's reply.
int32_t InterpretAnswer(int32_t index) {
  char answer[link::kReplyCapacity + 1];
  char replyText[kReplyTextSize];
  {
    std::lock_guard<std::mutex> hold(link::replyLock);
    if (!CopyAnswer(link::ReplyBuffer, index, answer, sizeof answer)) answer[0] = '\0';
  }
  BuildReplyText(answer, replyText);
  const ReplyReading reading = ReadReply(replyText);
  if (reading.isError) {
    api::Failure failure;
    if (DeviceErrorFor(reading.errorCharacter, &failure)) api::StoreError(failure);
    return 0;
  }
  if (reading.hasValue) api::gStatus.lastValue = reading.value;
  return 1;
}

// What one transaction wrote, kept only while the line trace is on.
struct TransactionLog {
  bool tracing;
  bool retried;
  char sent[3 * kCommandLineSize];
  size_t sentLength;
  std::chrono::steady_clock::time_point started;
};

// Writes one line; true when it went out whole within the write's bound. A line that went out whole
// owes one answer.
bool SendLine(const char* bytes, int32_t length, int32_t* linesSent, TransactionLog* log) {
  if (log->tracing) {
    if (log->sentLength == 0) log->started = std::chrono::steady_clock::now();
    const size_t room = sizeof log->sent - log->sentLength;
    const size_t n = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
    std::memcpy(log->sent + log->sentLength, bytes, n);
    log->sentLength += n;
  }
  int32_t sent = 0;
  if (link::WriteBlock(link::gLink, reinterpret_cast<const uint8_t*>(bytes), length, &sent) == 0) {
    // Not started at all (the device is gone): the reply waits run out as for a silent controller.
    if (log->tracing && !gHangUpTraced) {
      gHangUpTraced = true;
      char fields[32];
      std::snprintf(fields, sizeof fields, "\"port\":%d",
                    static_cast<int>(gPortSettings.portNumber));
      link::TraceEvent(api::gOutermostCall, "hangup", fields);
    }
    return true;
  }
  if (sent != length) return false;
  ++*linesSent;
  return true;
}

// The transaction as one line of the trace; the reply sink is copied under its lock and written
// after it is released.
int32_t Traced(const TransactionLog& log, int32_t result) {
  if (!log.tracing) return result;
  char received[link::kReplyCapacity + 1];
  {
    std::lock_guard<std::mutex> hold(link::replyLock);
    std::memcpy(received, link::ReplyBuffer, sizeof received);
  }
  const int32_t status = api::gStatus.errorCode;
  const char* outcome = result == 1                                              ? "ok"
                        : status == api::FailureCode(api::Failure::PortTimedOut) ? "timeout"
                                                                                 : "error";
  const std::chrono::duration<double, std::milli> took =
      std::chrono::steady_clock::now() - log.started;
  link::TraceTransaction({api::gOutermostCall, log.sent, log.sentLength, received, outcome, status,
                          log.retried ? 1 : 0, log.sentLength > 0 ? took.count() : 0.0});
  return result;
}

int32_t TimedOut(int32_t promptsStillOwed) {
  gPromptsOwed += promptsStillOwed;
  api::StoreError(api::Failure::PortTimedOut);
  return 0;
}

int32_t Answer(const CommandLine& line, TransactionLog* log) {
  const int32_t requestedBaud = gPortSettings.requestedBaud;
  if (!DrainOwedPrompts()) return TimedOut(0);
  EmptyReplySink();
  int32_t linesSent = 0;
  if (!SendLine(line.bytes, line.length, &linesSent, log)) return TimedOut(linesSent);
  if (WaitForReply(ReplyDeadline(requestedBaud, kFirstWaitMinimumMs))) return InterpretAnswer(0);

  // Whatever arrived during the first wait stays at the head of the reply.
  log->retried = true;
  if (!SendLine(kCarriageReturnCommand, 1, &linesSent, log) ||
      !SendLine(line.bytes, line.length, &linesSent, log)) {
    return TimedOut(linesSent);
  }
  const uint32_t answersDue = link::DeadlineAfter(TransactionBudgetMs());
  bool answered = false;
  for (int wait = 0; wait < kRetryWaits && !answered; ++wait) {
    answered = WaitForReply(ReplyDeadline(gPortSettings.requestedBaud, kRetryWaitMinimumMs));
  }
  if (!answered) return TimedOut(linesSent);
  // Three lines went out: let all their answers come before telling which is the command's own.
  const int32_t prompts = WaitForAnswers(linesSent, answersDue);
  gPromptsOwed += linesSent > prompts ? linesSent - prompts : 0;
  int32_t own;
  {
    std::lock_guard<std::mutex> hold(link::replyLock);
    own = linesSent == 3 ? ChooseRetryAnswer(link::ReplyBuffer, prompts, line.isBare) : -1;
  }
  if (own < 0) {
    api::StoreError(api::Failure::PortTimedOut);
    return 0;
  }
  return InterpretAnswer(own);
}

int32_t Transact(const CommandLine& line) {
  TransactionLog log;
  log.tracing = link::TraceOn();
  log.retried = false;
  log.sentLength = 0;
  return Traced(log, Answer(line, &log));
}

}  // namespace

uint32_t ReplyDeadline(int32_t baudRate, int32_t minimumMs) {
  return link::DeadlineAfter(static_cast<uint32_t>(ReplyWaitMs(baudRate, minimumMs)));
}

void ResetTransactionsToLoad() {
  gPromptsOwed = 0;
  gHangUpTraced = false;
}

void NoteLinkOpened() { gHangUpTraced = false; }

int32_t SendWithNumber(const char* prefix, int32_t number) {
  char command[kNumberedCommandSize];
  std::snprintf(command, sizeof command, "%s%d", prefix, static_cast<int>(number));
  return KelCommand(command);
}

int32_t SendToDevice(int32_t count, const char* text) {
  return link::WriteBlock(link::gLink, reinterpret_cast<const uint8_t*>(text), count);
}

Reading ReadWith(const char* command) {
  if (KelCommand(command) == 0) return {false, 0};
  return {true, api::gStatus.lastValue};
}

}  // namespace kel::channel

extern "C" {

int32_t KEL_API KelCommand(const char* command) {
  using namespace kel;
  using channel::gPortSettings;
  const api::LibraryCall call("KelCommand");
  if (!channel::EverConfiguredOrRefuse()) return 0;
  api::ClearStatus();
  if (gPortSettings.connectionId == -1 || !link::LinkOpenInThisProcess()) {
    api::StoreError(api::Failure::NoPortOpen);
    return 0;
  }
  if (command == nullptr) {
    api::StoreError(api::Failure::DeviceValueOutOfRange);
    return 0;
  }
  if (channel::IsRefused(command)) return 0;
  channel::CommandLine line;
  if (!channel::FrameCommand(command, &line)) {
    api::StoreError(api::Failure::DeviceValueOutOfRange);
    return 0;
  }
  return channel::Transact(line);
}

int32_t KEL_API KelCommandvb(const char* command) {
  const kel::api::LibraryCall call("KelCommandvb");
  return KelCommand(command);
}

int32_t KEL_API KelChangeBaudRate(int32_t baudRate) {
  using namespace kel;
  using channel::gPortSettings;
  const api::LibraryCall call("KelChangeBaudRate");
  if (!channel::EverConfiguredOrRefuse()) return 0;
  api::ClearStatus();
  if (baudRate == gPortSettings.requestedBaud) return 1;
  if (channel::SendWithNumber("B", baudRate) == 0) return 0;
  gPortSettings.requestedBaud = baudRate;
  channel::NormaliseBaud(baudRate);
  channel::ApplyLineBaud();
  if (link::TraceOn()) {
    char fields[64];
    std::snprintf(fields, sizeof fields, "\"requested\":%d,\"line\":%d", static_cast<int>(baudRate),
                  static_cast<int>(gPortSettings.lineBaud));
    link::TraceEvent(api::gOutermostCall, "rate", fields);
  }
  return KelCommand(channel::kCarriageReturnCommand);
}

}  // extern "C"
