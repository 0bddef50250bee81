// SPDX-License-Identifier: MIT
#include "channel/port_settings.h"

#include <cstdio>

#include "api/status.h"
#include "channel/channel.h"
#include "channel/command.h"
#include "channel/line_rates.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace kel::channel {
namespace {

constexpr uint32_t kSettlePauseMs = 300;

// An open or a close as a line of the trace.
void TracePortEvent(Channel& ch, const char* event, bool succeeded) {
  if (!link::TraceOn(ch.trace)) return;
  char fields[128];
  std::snprintf(fields, sizeof fields,
                "\"port\":%d,\"requested\":%d,\"line\":%d,\"outcome\":\"%s\",\"status\":%d",
                static_cast<int>(ch.port.portNumber), static_cast<int>(ch.port.requestedBaud),
                static_cast<int>(ch.link.line.baudRate), succeeded ? "ok" : "error",
                static_cast<int>(ch.status.errorCode));
  link::TraceEvent(ch.trace, ch.call, event, fields);
}

// Closing waits for the receive thread, and on Windows that wait dispatches the caller's window
// messages: a handler that calls in then is refused, as in a reply wait.
void CloseLinkRefusingNestedCalls(Channel& ch) {
  const api::WaitUnderWay wait(ch.status);
  link::CloseLink(ch.link);
}

// Closes any open link and opens the port at the line's rate: the common tail of PortOpen and
// PortConfigure.
int32_t ReopenLink(Channel& ch) {
  CloseLinkRefusingNestedCalls(ch);
  link::ConfigureTrace(ch.trace);
  // The open purges the line: nothing sent before is owed an answer any more.
  ch.replies.Empty();
  link::SetLinkParameters(ch.link, 8, 0, 0, 0, 0, &ch.replies);
  const char* name = ch.port.name[0] != '\0' ? ch.port.name : nullptr;
  if (link::OpenLink(ch.link, ch.port.portNumber, name) == -1) {
    api::StoreError(ch.status, api::Failure::UnableToOpenPort);
    TracePortEvent(ch, "open", false);
    return 0;
  }
  // The pause counts from the port's opening: a raw TCP port's wait for its server's verdict lies
  // inside it. One tick more than the pause keeps it whole (a tick is read up to 1 ms late).
  platform::SleepUntilTick(ch.link.port.openedAt + kSettlePauseMs + 1);
  NoteLinkOpened(ch);
  TracePortEvent(ch, "open", true);
  return 1;
}

void SetPortName(Channel& ch, const char* name) {
  std::snprintf(ch.port.name, sizeof ch.port.name, "%s", name != nullptr ? name : "");
}

}  // namespace

bool EverConfiguredOrRefuse(Channel& ch) {
  if (ch.port.everConfigured != 0) return true;
  api::StoreError(ch.status, api::Failure::NoPortOpen);
  return false;
}

int32_t StandardRateFor(int32_t rate, int32_t current) {
  const int32_t quotient = rate / 100;
  for (const StandardRate& standard : kStandardRates) {
    if (standard.quotient == quotient) return standard.rate;
  }
  return current;
}

void SetLineRateFor(Channel& ch, int32_t rate) {
  link::ChangeLinkSpeed(ch.link, StandardRateFor(rate, ch.link.line.baudRate));
}

int32_t OpenPort(Channel& ch, int32_t port) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  ch.port.everConfigured = 1;
  ch.link.line.baudRate = 9600;
  ch.port.requestedBaud = 9600;
  ch.port.portNumber = port;
  SetPortName(ch, nullptr);
  return ReopenLink(ch);
}

int32_t ConfigurePort(Channel& ch, int32_t port, const char* name, int32_t baudRate) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  ch.port.everConfigured = 1;
  ch.port.requestedBaud = baudRate;
  ch.port.portNumber = port;
  SetPortName(ch, name);
  // An open port changes speed before it is closed and reopened.
  SetLineRateFor(ch, baudRate);
  return ReopenLink(ch);
}

int32_t ClosePort(Channel& ch) {
  if (api::RefuseNestedCall(ch.status)) return 0;
  if (!link::LinkOpen(ch.link)) {
    api::StoreError(ch.status, api::Failure::PortNotOpen);
    return 0;
  }
  platform::SleepMilliseconds(kSettlePauseMs);
  CloseLinkRefusingNestedCalls(ch);
  TracePortEvent(ch, "close", true);
  return 1;
}

}  // namespace kel::channel
