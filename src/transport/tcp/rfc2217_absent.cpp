// SPDX-License-Identifier: MIT
// Built without libtelnet: rfc2217:// names are understood, but such a port cannot be opened.
#include "transport/kinds.h"
#include "transport/open_failure.h"
#include "transport/tcp/network_port.h"

namespace kel::transport {
namespace {

bool OpenAbsent(Port&, int32_t portNumber, const PortName& name, const LineSettings&, WriteBound,
                const OpenOptions&) {
  ReportOpenFailure(portNumber, name.text,
                    "RFC 2217 is not built into this library (no libtelnet)");
  return false;
}

}  // namespace

// Only the open is ever called: it never succeeds.
const Kind kRfc2217 = {.open = OpenAbsent};

}  // namespace kel::transport
