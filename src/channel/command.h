// SPDX-License-Identifier: MIT
// The command transaction: the one road to the controller.
#pragma once
#include <cstdint>

namespace kel::channel {

constexpr int kCommandLineSize = 64;                       // text, CR and NUL
constexpr int kLongestCommandText = kCommandLineSize - 2;  // 62

// The longest numbered command: a few letters and "-2147483648", with the NUL.
constexpr int kNumberedCommandSize = 16;

// The command texts without a number: both go out as a lone CR.
constexpr char kEmptyCommand[] = "";
constexpr char kCarriageReturnCommand[] = "\r";

// The transaction beneath every export that talks to the controller: refuses what may not be sent,
// frames `text` as one line, sends it, waits for its own answer (the retry included) and records
// the outcome in the status, as KelCommand does. Device and motor code call this, never an export.
struct TransactOptions {
  // The answer to the command's first line is its own even when bare and alone: a command after
  // which the controller cannot answer the retry's lines (a rate change).
  bool firstLineAnswerIsOwn = false;
  // The line goes out only once no older line is owed an answer (answered or written off).
  bool awaitOwedAnswers = false;
};
struct Outcome {
  int32_t result;  // 1 for a normal reply, else 0
  bool hasValue;   // the reply carried a number
  int32_t value;
  bool deviceError;  // the controller answered with an error reply
};
Outcome TransactFor(const char* text, TransactOptions options);
int32_t Transact(const char* text);

// Sends `prefix` followed by `number` in signed decimal ("PWA" and 32 give "PWA32") with Transact;
// returns its result. Every numbered command the library builds goes through here.
int32_t SendWithNumber(const char* prefix, int32_t number);

// Absolute tick deadline for a reply at `baudRate`: (100 / rate) * 10000 ms, at least `minimumMs`,
// at most the wait at 300 baud. A rate of 0 or below waits the minimum.
uint32_t ReplyDeadline(int32_t baudRate, int32_t minimumMs);

// What the transactions remember from one to the next; the member values are the load state.
struct TransactionState {
  // The trace tells of a port whose device has gone away once per open.
  bool hangUpTraced = false;
  // The last command's lines may be owed answers that will never come, or answers taken for older
  // lines may have been its own: it got no answer at all, none of its own while owed answers came
  // in, or two bare ones that leave its copy's line in doubt. Until the owed lines are answered or
  // written off, a prompt cannot be told from a late answer, so the next command waits for that
  // before it sends.
  bool ledgerMayBeBehind = false;
};
// The transactions' part of the library's state record.
extern TransactionState& gTransactions;

// A new link is open: its device going away is news again for the trace.
void NoteLinkOpened();

// A read command's outcome together with its value: `value` is meaningful only when `ok`, so a
// failed read can never pass for a reading.
struct Reading {
  bool ok;
  int32_t value;
};
// Sends `command` with Transact; ok only when its reply carried a number (a bare prompt fails the
// read with status 50 instead of passing an older value off as the reading).
Reading ReadWith(const char* command);

}  // namespace kel::channel
