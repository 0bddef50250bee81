// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "transport/kinds.h"
#include "transport/open_failure.h"
#include "transport/port_name.h"

namespace kel::transport {

bool Open(Port& port, int32_t portNumber, const LineSettings& line, WriteBound write) {
  port = Port{nullptr, nullptr, kInvalidPort};
  char variable[32];
  std::snprintf(variable, sizeof variable, "KEL900_COM%d", static_cast<int>(portNumber));
  char fallback[64];
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') {
    if (!DefaultDeviceName(portNumber, fallback, sizeof fallback)) {
      ReportOpenFailure(portNumber, nullptr, "no such port");
      return false;
    }
    text = fallback;
  }
  PortName name;
  const char* malformed = nullptr;
  if (!ParsePortName(text, &name, &malformed)) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "%s names no port: %s", variable, malformed);
    ReportOpenFailure(portNumber, nullptr, reason);
    return false;
  }
  const Kind* kind = name.kind == PortKind::RawTcp    ? &kRawTcp
                     : name.kind == PortKind::Rfc2217 ? &kRfc2217
                     : name.kind == PortKind::Loop    ? &LoopKindForOpen()
                                                      : &kSerialDevice;
  if (!kind->open(port, portNumber, name, line, write)) {
    port = Port{nullptr, nullptr, kInvalidPort};
    return false;
  }
  port.kind = kind;
  return true;
}

}  // namespace kel::transport
