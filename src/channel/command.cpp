#include "channel/command.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/status.h"
#include "channel/port_settings.h"
#include "channel/reply.h"
#include "kel900.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/ticks.h"
#include "platform/port.h"

namespace kel::channel {
namespace {

constexpr int32_t kFirstWaitMinimumMs = 350;
constexpr int32_t kRetryWaitMinimumMs = 200;
constexpr int kRetryWaits = 3;
// The longest numbered command: a few letters and "-2147483648", with the NUL.
constexpr int kNumberedCommandSize = 16;

struct CommandLine {
  char bytes[kCommandLineSize];
  int32_t length;
};

// Texts the controller would answer with its help screen are never sent: '?' and "help" in any case.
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

// What goes on the line for `text`; false when the text does not fit the command line.
bool FrameCommand(const char* text, CommandLine* line) {
  if (text[0] == '@' || text[0] == '\r') {
    line->bytes[0] = text[0];
    line->bytes[1] = '\0';
    line->length = 1;
    return true;
  }
  size_t length = 0;
  while (length <= kLongestCommandText && text[length] != '\0') ++length;
  if (length > kLongestCommandText) return false;
  std::memcpy(line->bytes, text, length);
  line->bytes[length] = '\r';
  line->bytes[length + 1] = '\0';
  line->length = static_cast<int32_t>(length + 1);
  return true;
}

// One reply wait: answered as soon as a pass sees the reply complete; expired when a pass that did not
// see it began after the deadline. Between passes the thread sleeps until the receive thread signals,
// a window message arrives, or the deadline passes.
bool WaitForReply(uint32_t deadline) {
  for (;;) {
    const uint32_t tick = link::Now();
    platform::PumpMessages();
    if (link::replyComplete.load(std::memory_order_acquire) != 0) return true;
    if (link::IsPast(tick, deadline)) return false;
    platform::AwaitReplySignal(link::MillisecondsUntilPast(tick, deadline));
  }
}

int32_t InterpretReply() {
  char replyText[kReplyTextSize];
  {
    std::lock_guard<std::mutex> hold(link::replyLock);
    BuildReplyText(link::ReplyBuffer, replyText);
  }
  const ReplyReading reading = ReadReply(replyText);
  if (reading.isError) {
    api::Failure failure;
    if (DeviceErrorFor(reading.errorCharacter, &failure)) api::StoreError(failure);
    return 0;
  }
  if (reading.hasValue) api::gStatus.lastValue = reading.value;
  return 1;
}

}  // namespace

uint32_t ReplyDeadline(int32_t baudRate, int32_t minimumMs) {
  int32_t waitMs = minimumMs;
  if (baudRate > 0) {
    const double scaled = 100.0 / baudRate * 10000.0;
    if (scaled > minimumMs) waitMs = static_cast<int32_t>(scaled);
  }
  return link::DeadlineAfter(static_cast<uint32_t>(waitMs));
}

int32_t SendWithNumber(const char* prefix, int32_t number) {
  char command[kNumberedCommandSize];
  std::snprintf(command, sizeof command, "%s%d", prefix, static_cast<int>(number));
  return KelCommand(command);
}

int32_t SendToDevice(int32_t count, const char* text) {
  return link::WriteBlock(link::gLink, reinterpret_cast<const uint8_t*>(text), count);
}

}  // namespace kel::channel

extern "C" {

int32_t KEL_API KelCommand(const char* command) {
  using namespace kel;
  using channel::gPortSettings;
  if (!channel::EverConfiguredOrRefuse()) return 0;
  api::ClearStatus();
  if (gPortSettings.connectionId == -1) {
    api::StoreError(api::Failure::NoPortOpen);
    return 0;
  }
  link::replyComplete.store(0);
  platform::LowerReplySignal();
  {
    std::lock_guard<std::mutex> hold(link::replyLock);
    link::ReplyBuffer[0] = '\0';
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

  channel::SendToDevice(line.length, line.bytes);
  bool answered = channel::WaitForReply(
      channel::ReplyDeadline(gPortSettings.requestedBaud, channel::kFirstWaitMinimumMs));
  if (!answered) {
    // Whatever arrived during the first wait stays at the head of the reply.
    channel::SendToDevice(1, channel::kCarriageReturnCommand);
    channel::SendToDevice(line.length, line.bytes);
    for (int wait = 0; wait < channel::kRetryWaits && !answered; ++wait) {
      answered = channel::WaitForReply(
          channel::ReplyDeadline(gPortSettings.requestedBaud, channel::kRetryWaitMinimumMs));
    }
    if (!answered) {
      api::StoreError(api::Failure::PortTimedOut);
      return 0;
    }
  }
  return channel::InterpretReply();
}

int32_t KEL_API KelCommandvb(const char* command) { return KelCommand(command); }

int32_t KEL_API KelChangeBaudRate(int32_t baudRate) {
  using namespace kel;
  using channel::gPortSettings;
  if (!channel::EverConfiguredOrRefuse()) return 0;
  api::ClearStatus();
  if (baudRate == gPortSettings.requestedBaud) return 1;
  if (channel::SendWithNumber("B", baudRate) == 0) return 0;
  gPortSettings.requestedBaud = baudRate;
  channel::NormaliseBaud(baudRate);
  channel::ApplyLineBaud();
  return KelCommand(channel::kCarriageReturnCommand);
}

}  // extern "C"
