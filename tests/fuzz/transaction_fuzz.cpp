// SPDX-License-Identifier: MIT
// Fuzzes the real transaction: KelCommand through a loop:// port, with the real receive thread and
// reply sink, on a virtual clock (tests/support/virtual_clock.h). The input picks the commands (a
// read "R<n>" answered with n, a write "W<n>" and an empty line answered with a bare prompt, "E<n>"
// answered with an error reply of its own) and, for every line the controller hears, what becomes
// of its answer: on time, late (up to 1.5 s, in order), lost, split into pieces, preceded by
// chatter, with NULs or characters a reply leaves out inside, overlong, or repeated at once (only
// while no other line is owed an answer, where the repeat is surplus).
// The controller keeps within the bound the library documents: an answer comes at most 1.5 s after
// its line (the bound is 1.9 s), and the copy of a write (or of an empty line) is answered no more
// than 100 ms later, relative to its line, than the CR before it (the library keeps such a copy
// owed for 150 ms more than that).
//
// Invariants: a success carries its own command's answer (a read's value is its number, a write
// leaves the last value alone and was heard); an error reply fails only its own command, or fails
// it with 52 when overlong; until the first irregular answer, each command is one line and takes no
// longer than its answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "kel900.h"
#include "controller/controller.h"
#include "support/virtual_clock.h"
#include "transport/loop/loop.h"

using namespace kel;

namespace {

constexpr int kPort = 1;
constexpr int kTimedOut = 26;
constexpr uint32_t kLatestMs = 1500;  // well inside the 1.9 s an owed line is kept at 9600 baud
constexpr uint32_t kSettledMs = 2500;
constexpr int64_t kOnTimeMs = 20;
constexpr int kOverlong = 52;
// How much later than the CR's answer, relative to its line, a write's copy is answered at most.
constexpr uint32_t kCopyGrowthMs = 100;

class Input {
 public:
  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
};

void Check(bool holds, const char* what, const std::string& command) {
  if (holds) return;
  std::fprintf(stderr, "transaction_fuzz: %s (%s)\n", what, command.c_str());
  std::abort();
}

// The controller: the input decides each answer's fate as its line is heard.
class FuzzedController final : public testing::VirtualClockScript {
 public:
  void Begin(Input* input) {
    input_ = input;
    heard_.clear();
    lines_ = 0;
    oneBack_ = twoBack_ = "-";
    lastAnswerTimeMs_ = 0;
    irregular_ = false;
    lastDue_ = testing::VirtualClock::Now();
    lastIrregularAt_ = lastDue_ - kSettledMs - 1;
  }

  void Heard(const std::string& line, uint32_t now, transport::loop::Controller& port) override {
    heard_.insert(line);
    ++lines_;
    const bool copy = line == twoBack_ && oneBack_.empty();  // an empty command's too
    twoBack_ = oneBack_;
    oneBack_ = line;
    const uint8_t fate = input_->Next();
    std::string answer = "\r\n>";
    if (!line.empty() && line[0] == 'R') answer = "\r\nN=" + line.substr(1);
    if (!line.empty() && line[0] == 'E') answer = std::string("\r\n?") + ErrorCharacterOf(line);
    const bool carriesText = answer != "\r\n>";
    if (carriesText) {
      if ((fate & 0x80) != 0) answer += std::string(520 + input_->Next(), 'x');  // overlong
      answer += "\r\n>";
    }
    if ((fate & 0x08) != 0) port.Send("H", now);  // chatter, at once
    const int timing = fate & 0x07;
    const bool late = timing == 4 || timing == 7;
    const bool lost = timing == 5;
    const bool split = timing == 6 || timing == 7;
    if ((fate & 0x10) != 0) answer.insert(input_->Next() % (answer.size() + 1), 1, '\0');
    if ((fate & 0x20) != 0) {
      static const char kLeftOut[] = {'H', 'L', '\a', '\r', '\n'};
      answer.insert(input_->Next() % (answer.size() + 1), 1, kLeftOut[input_->Next() % 5]);
    }
    const bool settled = static_cast<uint32_t>(now - lastIrregularAt_) > kSettledMs &&
                         port.Pending() == 0 && !IsAfter(lastDue_, now);
    if ((fate & 0x40) != 0 && settled && !late && !lost && !split) answer += answer;
    if (late || lost || split) {
      irregular_ = true;
      lastIrregularAt_ = now;
    }
    if (lost) {
      lastAnswerTimeMs_ = kLatestMs;  // no answer: nothing to keep the next line's within
      return;
    }
    uint32_t latest = now + kLatestMs;
    if (copy && lastAnswerTimeMs_ + kCopyGrowthMs < kLatestMs)
      latest = now + lastAnswerTimeMs_ + kCopyGrowthMs;
    uint32_t due = now + (late ? (input_->Next() * 6u) % kLatestMs : 0);
    if (IsAfter(due, latest)) due = latest;
    if (IsAfter(lastDue_, due)) due = lastDue_;  // in order: never before the answer ahead of it
    if (IsAfter(due, latest)) latest = due;
    int pieces = 1;
    uint32_t gapMs = 0;
    if (split) {
      pieces = 2 + input_->Next() % 6;
      const uint32_t room = (latest - due) / static_cast<uint32_t>(pieces - 1);
      gapMs = std::min<uint32_t>(input_->Next() % 100, room);
    }
    port.Send(answer, due, pieces, gapMs);
    bytesSent_ += answer.size();
    // (The pieces as Controller::Send cuts them: never more than the answer's bytes.)
    const size_t count = std::min(static_cast<size_t>(pieces), answer.size());
    lastDue_ = due + gapMs * static_cast<uint32_t>(count - 1);
    // The answer counts from its prompt, which may come before what was inserted after it.
    const size_t prompt = answer.rfind('>');
    size_t promptPiece = 0;
    while (promptPiece + 1 < count && answer.size() * (promptPiece + 1) / count <= prompt)
      ++promptPiece;
    lastAnswerTimeMs_ = due + gapMs * static_cast<uint32_t>(promptPiece) - now;
  }

  void Opened(transport::loop::Controller& port) override {
    VirtualClockScript::Opened(port);
    port_ = &port;
  }
  void Closed() override {
    VirtualClockScript::Closed();
    port_ = nullptr;
  }
  // Everything the last input left on the way arrives, and every line still owed an answer passes
  // its bound, as on a port that has been quiet a while.
  void Settle() {
    while (port_ != nullptr && port_->Pending() > 0) testing::VirtualClock::Advance(10);
    testing::VirtualClock::Advance(kSettledMs);
    // Between calls the receive thread takes the port back after a moment and reads what is due.
    for (int i = 0; i < 1000 && port_ != nullptr && port_->Readable() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  static char ErrorCharacterOf(const std::string& line) {
    return static_cast<char>('1' + std::strtol(line.c_str() + 1, nullptr, 10) % 9);
  }
  bool WasHeard(const std::string& line) const { return heard_.count(line) != 0; }
  int Lines() const { return lines_; }
  size_t BytesSent() const { return bytesSent_; }
  bool Irregular() const { return irregular_; }

 private:
  static bool IsAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

  Input* input_ = nullptr;
  std::set<std::string> heard_;
  int lines_ = 0;
  size_t bytesSent_ = 0;
  bool irregular_ = false;
  transport::loop::Controller* port_ = nullptr;
  uint32_t lastIrregularAt_ = 0;
  uint32_t lastDue_ = 0;
  std::string oneBack_ = "-", twoBack_ = "-";  // the lines heard before this one
  uint32_t lastAnswerTimeMs_ = 0;              // from the last line heard to its answer's end
};

Input gInput;
FuzzedController gController;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KEL900_COM1", "loop://", 1);
  // The receive thread's path, that of every Windows port, on request; else the caller reads.
  const char* receiverOnly = std::getenv("KEL900_FUZZ_RECEIVE_THREAD");
  if (receiverOnly != nullptr && *receiverOnly != '\0') controller::SetLoopReceiverOnly(true);
  controller::InstallLoopScript(&gController);
  // The deadlines cross the tick's wrap.
  testing::VirtualClock::Start(0xFFFFFFFFu - 5000u, 1,
                               &controller::DefaultController().state.channel.replies.Signal());
  gController.Begin(&gInput);
  if (PortOpen(kPort) != 1) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gController.Settle();
  gInput.Reset(data, size);
  gController.Begin(&gInput);
  const int commands = 1 + gInput.Next() % 8;
  std::string kinds;
  for (int i = 0; i < commands; ++i) kinds += "RWE "[gInput.Next() % 4];
  for (int i = 0; i < commands; ++i) {
    const std::string text = kinds[i] == ' ' ? "" : kinds[i] + std::to_string(1001 + i);
    const int32_t valueBefore = KelGetValue();
    const bool regularSoFar = !gController.Irregular();
    const int linesBefore = gController.Lines();
    const size_t bytesBefore = gController.BytesSent();
    const uint32_t began = testing::VirtualClock::Now();
    const int32_t result = KelCommand(text.c_str());
    const int32_t code = KelGetError();
    if (regularSoFar && !gController.Irregular()) {
      Check(gController.Lines() - linesBefore == 1, "an on-time command went out again", text);
      // Each read of what arrived moves the clock a step: an overlong answer takes a few.
      const int64_t reads = static_cast<int64_t>((gController.BytesSent() - bytesBefore) / 80);
      Check(static_cast<int32_t>(testing::VirtualClock::Now() - began) < kOnTimeMs + reads,
            "an on-time command waited", text);
    }
    switch (kinds[i]) {
      case 'R':
        if (result == 1) Check(KelGetValue() == 1001 + i, "a read took another answer", text);
        if (result != 1)
          Check(code == kTimedOut || code == kOverlong, "a read failed with another's error", text);
        break;
      case 'E':
        Check(result != 1, "an error reply passed for a success", text);
        Check(code == kTimedOut || code == kOverlong ||
                  code == FuzzedController::ErrorCharacterOf(text) - '0',
              "a command failed with another's error", text);
        break;
      default:
        if (result == 1) Check(KelGetValue() == valueBefore, "a write took a reading", text);
        if (result == 1 && !text.empty())
          Check(gController.WasHeard(text), "a write succeeded unheard", text);
        if (result != 1) Check(code == kTimedOut, "a write failed with another's error", text);
    }
  }
  return 0;
}
