// SPDX-License-Identifier: MIT
#include "channel/command.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/status.h"
#include "channel/channel.h"
#include "channel/port_settings.h"
#include "channel/reply.h"
#include "channel/reply_ledger.h"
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
// Transactions' time for which a line stays owed its answer.
constexpr uint32_t kOwedTransactions = 2;
// How much later, relative to its line, the copy of a write may be answered than the CR before it
// while the copy's line stays owed after its write was answered with two bare prompts.
constexpr int32_t kCopyAnswerGrowthMs = 150;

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
uint32_t TransactionBudgetMs(int32_t baud) {
  return static_cast<uint32_t>(ReplyWaitMs(baud, kFirstWaitMinimumMs) +
                               kRetryWaits * ReplyWaitMs(baud, kRetryWaitMinimumMs));
}

// How long a line stays owed its answer once its transaction gave up on it: two whole transactions
// at the rate in use (1.9 s at 9600 baud and above, 26.7 s at 300). An answer later than that is
// taken as lost, and the prompts after it count for newer lines.
uint32_t OwedAnswerBoundMs(int32_t baud) { return kOwedTransactions * TransactionBudgetMs(baud); }

// The command's own answers so far: which of its lines are answered, and which answers are bare.
struct OwnAnswers {
  bool answered[link::kTransactionLines];
  bool bare[link::kTransactionLines];
  uint32_t lastArrival;  // tick of the latest of them
};

OwnAnswers ReadOwnAnswers(Channel& ch) {
  OwnAnswers own{};
  char answer[link::kReplyCapacity + 1];
  bool any = false;
  for (int i = 0; i < link::kTransactionLines; ++i) {
    link::AnswerFacts facts{};
    own.answered[i] = ch.replies.TakeAnswer(i, answer, sizeof answer, &facts);
    // An overlong answer is not bare: it is a reply, whatever its cut text shows.
    own.bare[i] = own.answered[i] && !facts.overlong && IsBarePrompt(answer);
    if (own.answered[i] && (!any || static_cast<int32_t>(facts.arrivedAt - own.lastArrival) > 0))
      own.lastArrival = facts.arrivedAt;
    any = any || own.answered[i];
  }
  return own;
}

// Dispatches the calling thread's window messages during a reply wait. A handler that calls in is
// refused (the transaction is a wait under way) and its status is put back once the wait ends.
// A wait's first pass dispatches what the queue holds; a later one only after a wait that something
// other than arrivals ended, since a message that came during a wait ended by arrivals is still
// news to the queue and ends the next wait at once (looking at an empty queue is a round trip to
// the system, a slow one under Wine). Bytes that keep coming may leave no wait to block in: the
// queue is then looked at every kStreamPumpMs.
constexpr uint32_t kStreamPumpMs = 10;
struct WaitPump {
  bool due = true;
  uint32_t lastAt = 0;
};
void PumpMessagesDuringWait(WaitPump& pump, uint32_t tick) {
  if (!pump.due && static_cast<int32_t>(tick - pump.lastAt) < static_cast<int32_t>(kStreamPumpMs))
    return;
  platform::PumpMessages();
  pump.lastAt = tick;
}
void AwaitArrivalsDuringWait(Channel& ch, WaitPump& pump, uint32_t ms) {
  pump.due = !link::AwaitArrivals(ch.link, ms);
}

// One reply wait: answered as soon as a pass finds `known()` true; expired when a pass that did not
// began after the deadline. Between passes the thread reads what arrives (where it holds the port),
// or sleeps until the receive thread signals, a window message arrives, or the deadline passes.
// Every answer to one of the transaction's own lines raises the signal, and the signal is lowered
// before each look, so none is missed.
template <typename Known>
bool WaitUntilKnown(Channel& ch, uint32_t deadline, Known known) {
  WaitPump pump;
  for (;;) {
    platform::LowerReplySignal(ch.replies.Signal());
    const uint32_t tick = link::Now();
    PumpMessagesDuringWait(pump, tick);
    if (known()) return true;
    if (link::IsPast(tick, deadline)) return false;
    AwaitArrivalsDuringWait(ch, pump, link::MillisecondsUntilPast(tick, deadline));
  }
}

// Reads the answer to own line `index` as the command's reply. An answer too long for the sink
// fails the command: its number may have lost digits, or its error character its place.
int32_t InterpretAnswer(Channel& ch, int32_t index, Outcome* outcome) {
  char answer[link::kReplyCapacity + 1];
  link::AnswerFacts facts{};
  if (!ch.replies.TakeAnswer(index, answer, sizeof answer, &facts)) answer[0] = '\0';
  if (facts.overlong) {
    api::StoreError(ch.status, api::Failure::ReplyTooLong);
    return 0;
  }
  char replyText[kReplyTextSize];
  BuildReplyText(answer, replyText);
  const ReplyReading reading = ReadReply(replyText);
  if (reading.isError) {
    outcome->deviceError = true;
    api::Failure failure;
    if (DeviceErrorFor(reading.errorCharacter, &failure)) api::StoreError(ch.status, failure);
    return 0;
  }
  if (reading.hasValue) {
    ch.status.lastValue = reading.value;
    outcome->hasValue = true;
    outcome->value = reading.value;
  }
  return 1;
}

// What one transaction wrote, kept only while the line trace is on.
struct TransactionLog {
  bool tracing;
  bool retried;
  uint32_t firstSentAt;  // tick at which the command's first line went out
  char sent[3 * kCommandLineSize];
  size_t sentLength;
  std::chrono::steady_clock::time_point started;
};

// Writes own line `index`; true when it went out whole within the write's bound, or could not
// start at all (a device that has gone away: the waits then run out as for a silent controller).
// The line is owed its answer from just before its first byte leaves.
bool SendLine(Channel& ch, int index, const char* bytes, int32_t length, TransactionLog* log) {
  if (log->tracing) {
    if (log->sentLength == 0) log->started = std::chrono::steady_clock::now();
    const size_t room = sizeof log->sent - log->sentLength;
    const size_t n = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
    std::memcpy(log->sent + log->sentLength, bytes, n);
    log->sentLength += n;
  }
  const uint32_t now = link::Now();
  if (index == 0) log->firstSentAt = now;
  ch.replies.OpenLine(index, now, OwedAnswerBoundMs(ch.port.requestedBaud));
  int32_t sent = 0;
  if (link::WriteBlock(ch.link, reinterpret_cast<const uint8_t*>(bytes), length, &sent) == 0) {
    ch.replies.CancelLine(index);
    if (log->tracing && !ch.transactions.hangUpTraced) {
      ch.transactions.hangUpTraced = true;
      char fields[32];
      std::snprintf(fields, sizeof fields, "\"port\":%d", static_cast<int>(ch.port.portNumber));
      link::TraceEvent(ch.trace, ch.call, "hangup", fields);
    }
    return true;
  }
  if (sent == length) return true;
  // Part of a line has no CR of its own: the controller joins it to the next line.
  ch.replies.CancelLine(index);
  return false;
}

// The transaction as one line of the trace, written after the sink's lock is released.
int32_t Traced(Channel& ch, const TransactionLog& log, int32_t result) {
  if (!log.tracing) return result;
  char received[link::kReplyCapacity + 1];
  ch.replies.CopyReceived(received, sizeof received);
  const int32_t status = ch.status.errorCode;
  const char* outcome = result == 1                                              ? "ok"
                        : status == api::FailureCode(api::Failure::PortTimedOut) ? "timeout"
                                                                                 : "error";
  const std::chrono::duration<double, std::milli> took =
      std::chrono::steady_clock::now() - log.started;
  link::TraceTransaction(
      ch.trace, {ch.call, log.sent, log.sentLength, received, outcome, status, log.retried ? 1 : 0,
                 log.sentLength > 0 ? took.count() : 0.0, ch.replies.DiscardedCount()});
  return result;
}

int32_t TimedOut(Channel& ch) {
  api::StoreError(ch.status, api::Failure::PortTimedOut);
  return 0;
}

// After the retry: the controller answers what it received in order, so the answers in (always the
// first lines) tell whether the lines left open are owed answers that will come, or may be lines
// whose answers were lost or taken for an older line. In the latter case the next command waits
// until the open lines are answered or written off before it sends.
void NoteLinesLeftOpen(Channel& ch, int32_t own, bool copySent, int32_t requestedBaud) {
  const OwnAnswers answers = ReadOwnAnswers(ch);
  const int linesSent = copySent ? 3 : 2;
  int answered = 0;
  while (answered < linesSent && answers.answered[answered]) ++answered;
  if (answered == linesSent) return;
  if (copySent && answered == 2 && answers.bare[0] && !answers.bare[1]) {
    // A bare answer, then a reading: the first answer was the CR's and the second the copy's, so
    // the command's first line was lost (or its answer taken for an older line). Its third line
    // is owed nothing.
    ch.replies.CancelLine(2);
    return;
  }
  if (copySent && own >= 0 && answered == 2 && answers.bare[0] && answers.bare[1]) {
    // A write carried out: its two bare answers were the command's and the CR's (the copy's answer
    // is still to come) or, its first line lost, the CR's and the copy's (nothing more comes). In
    // the first case the copy went out a retry wait after the CR, so its answer follows the CR's
    // within that wait and the growth of the controller's answer time from one line to the next:
    // the next command waits one first wait for it at most (350 ms at 9600 baud), never less than
    // the retry wait and kCopyAnswerGrowthMs (at the slow rates both waits are the same).
    const int32_t firstWait = ReplyWaitMs(requestedBaud, kFirstWaitMinimumMs);
    const int32_t retryAndGrowth =
        ReplyWaitMs(requestedBaud, kRetryWaitMinimumMs) + kCopyAnswerGrowthMs;
    ch.replies.ShortenOwedBound(
        2, link::Now() +
               static_cast<uint32_t>(firstWait > retryAndGrowth ? firstWait : retryAndGrowth));
    ch.transactions.ledgerMayBeBehind = true;
    return;
  }
  // No answer at all (a controller switched off, unplugged or reset): whether its lines will still
  // be answered cannot be told, and a prompt for one of them would be taken for the next command's.
  const bool silent = answered == 0 && !answers.answered[1] && !answers.answered[2];
  const bool discarded = ch.replies.OwedAnswersDiscarded() > 0;
  const bool undecided = own < 0 && answered > 0;
  if (silent || undecided || (copySent && discarded)) ch.transactions.ledgerMayBeBehind = true;
}

// Lines written off unanswered are told in the debug output and the trace: an answer that comes
// after its line's bound is no longer told from the next command's.
void ReportWriteOffs(Channel& ch) {
  const int32_t writtenOff = ch.replies.TakeWrittenOff();
  if (writtenOff == 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "\nkel900: %d line(s) written off: no answer within the bound",
                static_cast<int>(writtenOff));
  platform::DebugOutput(line);
  if (link::TraceOn(ch.trace)) {
    char fields[32];
    std::snprintf(fields, sizeof fields, "\"lines\":%d", static_cast<int>(writtenOff));
    link::TraceEvent(ch.trace, ch.call, "writeoff", fields);
  }
}

// Waits until no line of an earlier transaction is owed an answer: each is answered or reaches its
// bound. Bytes that are not prompts neither end nor lengthen the wait.
void AwaitOwedAnswers(Channel& ch) {
  WaitPump pump;
  for (;;) {
    platform::LowerReplySignal(ch.replies.Signal());
    const uint32_t tick = link::Now();
    PumpMessagesDuringWait(pump, tick);
    uint32_t untilWriteOff = 0;
    if (ch.replies.OwedLines(tick, &untilWriteOff) == 0) return;
    AwaitArrivalsDuringWait(ch, pump, untilWriteOff);
  }
}

// The command line goes out; when its first wait passes unanswered, a CR follows, and the command
// goes out again only when the first retry wait passes without its answer too: a late answer is
// not a lost line, and a read that consumes data (the converter's bytes) must not run twice. The
// command's own answer is the first answer to its lines that is not a bare prompt (the CR's answer
// is one). Lines still open when the call returns stay owed; their answers are discarded as they
// arrive.
int32_t Answer(Channel& ch, const CommandLine& line, TransactOptions options, TransactionLog* log,
               Outcome* outcome) {
  const int32_t requestedBaud = ch.port.requestedBaud;
  if (ch.transactions.ledgerMayBeBehind || options.awaitOwedAnswers) AwaitOwedAnswers(ch);
  ch.transactions.ledgerMayBeBehind = false;
  if (!SendLine(ch, 0, line.bytes, line.length, log)) return TimedOut(ch);
  const auto firstAnswered = [&ch] { return ch.replies.AnsweredCount() > 0; };
  if (WaitUntilKnown(ch, ReplyDeadline(requestedBaud, kFirstWaitMinimumMs), firstAnswered))
    return InterpretAnswer(ch, 0, outcome);

  log->retried = true;
  if (!SendLine(ch, 1, kCarriageReturnCommand, 1, log)) return TimedOut(ch);
  int32_t own = -1;
  uint32_t lastArrival = 0;
  const auto ownKnown = [&] {
    if (ch.replies.AnsweredCount() == 0) return false;
    const OwnAnswers answers = ReadOwnAnswers(ch);
    lastArrival = answers.lastArrival;
    own = options.firstLineAnswerIsOwn && answers.answered[0]
              ? 0
              : CommandsOwnAnswer(answers.answered, answers.bare, line.isBare);
    return own >= 0;
  };
  bool copySent = false;
  bool known = false;
  for (int wait = 0; wait < kRetryWaits && !known; ++wait) {
    known = WaitUntilKnown(ch, ReplyDeadline(ch.port.requestedBaud, kRetryWaitMinimumMs), ownKnown);
    if (!known && !copySent) {
      if (!SendLine(ch, 2, line.bytes, line.length, log)) return TimedOut(ch);
      copySent = true;
    }
  }
  // The controller is answering, late: while its answers keep coming, the command's own may still
  // follow. Each answer gives the next one a first and a retry wait more, within the line's bound.
  const int32_t lateGapMs = ReplyWaitMs(ch.port.requestedBaud, kFirstWaitMinimumMs) +
                            ReplyWaitMs(ch.port.requestedBaud, kRetryWaitMinimumMs);
  const uint32_t latest = log->firstSentAt + OwedAnswerBoundMs(requestedBaud);
  while (!known && ch.replies.AnsweredCount() > 0) {
    uint32_t deadline = lastArrival + static_cast<uint32_t>(lateGapMs);
    if (static_cast<int32_t>(deadline - latest) > 0) deadline = latest;
    if (link::IsPast(link::Now(), deadline)) break;
    known = WaitUntilKnown(ch, deadline, ownKnown);
  }
  NoteLinesLeftOpen(ch, known ? own : -1, copySent, requestedBaud);
  return known ? InterpretAnswer(ch, own, outcome) : TimedOut(ch);
}

}  // namespace

Outcome TransactFor(Channel& ch, const char* text, TransactOptions options) {
  Outcome outcome{0, false, 0, false};
  if (!EverConfiguredOrRefuse(ch)) return outcome;
  api::ClearStatus(ch.status);
  if (api::RefuseNestedCall(ch.status)) return outcome;
  if (!link::LinkOpenInThisProcess(ch.link)) {
    api::StoreError(ch.status, api::Failure::NoPortOpen);
    return outcome;
  }
  if (text == nullptr) {
    api::StoreError(ch.status, api::Failure::DeviceValueOutOfRange);
    return outcome;
  }
  if (IsRefused(text)) return outcome;
  CommandLine line;
  if (!FrameCommand(text, &line)) {
    api::StoreError(ch.status, api::Failure::DeviceValueOutOfRange);
    return outcome;
  }
  TransactionLog log;
  log.tracing = link::TraceOn(ch.trace);
  log.retried = false;
  log.firstSentAt = 0;
  log.sentLength = 0;
  const api::WaitUnderWay wait(ch.status);
  // The transaction's answers begin with its first line: what the port holds before it, while no
  // line is owed, is discarded (the trace shows it as received).
  ch.replies.BeginTransaction();
  link::TakeLine(ch.link);
  const int32_t result = Answer(ch, line, options, &log, &outcome);
  ReportWriteOffs(ch);
  outcome.result = Traced(ch, log, result);
  link::ReleaseLine(ch.link);
  return outcome;
}

int32_t Transact(Channel& ch, const char* text) { return TransactFor(ch, text, {}).result; }

uint32_t ReplyDeadline(int32_t baudRate, int32_t minimumMs) {
  return link::DeadlineAfter(static_cast<uint32_t>(ReplyWaitMs(baudRate, minimumMs)));
}

void NoteLinkOpened(Channel& ch) {
  ch.transactions.hangUpTraced = false;
  ch.transactions.ledgerMayBeBehind = false;
}

int32_t SendWithNumber(Channel& ch, const char* prefix, int32_t number) {
  char command[kNumberedCommandSize];
  std::snprintf(command, sizeof command, "%s%d", prefix, static_cast<int>(number));
  return Transact(ch, command);
}

Reading ReadWith(Channel& ch, const char* command) {
  const Outcome outcome = TransactFor(ch, command, {});
  if (outcome.result == 0) return {false, 0};
  if (!outcome.hasValue) {
    // A bare prompt answered a read: no reading came, and an older one must not pass for it.
    api::StoreError(ch.status, api::Failure::Communication);
    return {false, 0};
  }
  return {true, outcome.value};
}

int32_t ChangeBaudRate(Channel& ch, int32_t baudRate) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  if (!EverConfiguredOrRefuse(ch)) return 0;
  api::ClearStatus(ch.status);
  if (baudRate == ch.port.requestedBaud) return 1;
  char command[kNumberedCommandSize];
  std::snprintf(command, sizeof command, "B%d", static_cast<int>(baudRate));
  // The controller moves to the new rate once it has answered: a CR or copy sent after the "B" at
  // the old rate cannot be answered, so the answer to the command's first line is its own. A "B"
  // whose answer were taken for an older line would leave the two sides at different rates, so it
  // goes out only once nothing older is owed an answer.
  if (TransactFor(ch, command, {.firstLineAnswerIsOwn = true, .awaitOwedAnswers = true}).result ==
      0)
    return 0;
  ch.port.requestedBaud = baudRate;
  SetLineRateFor(ch, baudRate);
  if (link::TraceOn(ch.trace)) {
    char fields[64];
    std::snprintf(fields, sizeof fields, "\"requested\":%d,\"line\":%d", static_cast<int>(baudRate),
                  static_cast<int>(ch.link.line.baudRate));
    link::TraceEvent(ch.trace, ch.call, "rate", fields);
  }
  return Transact(ch, kCarriageReturnCommand);
}

}  // namespace kel::channel
