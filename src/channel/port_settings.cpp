// SPDX-License-Identifier: MIT
#include "channel/port_settings.h"

#include <cstdio>

#include "api/library_call.h"
#include "api/status.h"
#include "channel/command.h"
#include "channel/line_rates.h"
#include "kel900.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace kel::channel {
namespace {

constexpr uint32_t kSettlePauseMs = 300;

// Closes any open link and opens portNumber at lineBaud: the common tail of PortOpen and
// PortConfigure. An open or a close as a line of the trace.
void TracePortEvent(const char* event, bool succeeded) {
  if (!link::TraceOn()) return;
  char fields[128];
  std::snprintf(fields, sizeof fields,
                "\"port\":%d,\"requested\":%d,\"line\":%d,\"outcome\":\"%s\",\"status\":%d",
                static_cast<int>(gPortSettings.portNumber),
                static_cast<int>(gPortSettings.requestedBaud),
                static_cast<int>(link::gLink.line.baudRate), succeeded ? "ok" : "error",
                static_cast<int>(api::gStatus.errorCode));
  link::TraceEvent(api::gOutermostCall, event, fields);
}

// Closing waits for the receive thread, and on Windows that wait dispatches the caller's window
// messages: a handler that calls in then is refused, as in a reply wait.
void CloseLinkRefusingNestedCalls() {
  const api::WaitUnderWay wait;
  link::CloseLink();
}

int32_t ReopenLink() {
  CloseLinkRefusingNestedCalls();
  link::ConfigureTrace();
  // The open purges the line: nothing sent before is owed an answer any more.
  link::gReplySink.Empty();
  link::SetLinkParameters(8, 0, 0, 0, 0, &link::gReplySink);
  if (link::OpenLink(gPortSettings.portNumber) == -1) {
    api::StoreError(api::Failure::UnableToOpenPort);
    TracePortEvent("open", false);
    return 0;
  }
  platform::SleepMilliseconds(kSettlePauseMs);
  NoteLinkOpened();
  TracePortEvent("open", true);
  return 1;
}

}  // namespace

bool EverConfiguredOrRefuse() {
  if (gPortSettings.everConfigured != 0) return true;
  api::StoreError(api::Failure::NoPortOpen);
  return false;
}

int32_t StandardRateFor(int32_t rate, int32_t current) {
  const int32_t quotient = rate / 100;
  for (const StandardRate& standard : kStandardRates) {
    if (standard.quotient == quotient) return standard.rate;
  }
  return current;
}

void SetLineRateFor(int32_t rate) {
  link::ChangeLinkSpeed(StandardRateFor(rate, link::gLink.line.baudRate));
}

}  // namespace kel::channel

using kel::channel::gPortSettings;

extern "C" {

int32_t KEL_API PortOpen(int32_t port) {
  const kel::api::LibraryCall call("PortOpen");
  if (kel::api::RefuseNestedCall()) return 0;
  gPortSettings.everConfigured = 1;
  kel::link::gLink.line.baudRate = 9600;
  gPortSettings.requestedBaud = 9600;
  gPortSettings.portNumber = port;
  return kel::channel::ReopenLink();
}

int32_t KEL_API PortConfigure(int32_t port, int32_t baudRate) {
  const kel::api::LibraryCall call("PortConfigure");
  if (kel::api::RefuseNestedCall()) return 0;
  gPortSettings.everConfigured = 1;
  gPortSettings.requestedBaud = baudRate;
  gPortSettings.portNumber = port;
  // An open port changes speed before it is closed and reopened.
  kel::channel::SetLineRateFor(baudRate);
  return kel::channel::ReopenLink();
}

int32_t KEL_API PortClose(void) {
  const kel::api::LibraryCall call("PortClose");
  if (kel::api::RefuseNestedCall()) return 0;
  if (!kel::link::LinkOpen()) {
    kel::api::StoreError(kel::api::Failure::PortNotOpen);
    return 0;
  }
  kel::platform::SleepMilliseconds(kel::channel::kSettlePauseMs);
  kel::channel::CloseLinkRefusingNestedCalls();
  kel::channel::TracePortEvent("close", true);
  return 1;
}

int32_t KEL_API KelGetPort(void) {
  const kel::api::LibraryCall call("KelGetPort");
  return gPortSettings.portNumber;
}
int32_t KEL_API KelGetBaudRate(void) {
  const kel::api::LibraryCall call("KelGetBaudRate");
  return gPortSettings.requestedBaud;
}

}  // extern "C"
