// SPDX-License-Identifier: MIT
// A controller's channel: its status, the port it asked for, the link with its reply sink and
// ledger, what the transactions remember, and the trace. Every function of the channel, and the
// device and motor code above it, is handed the channel it works on.
#pragma once

#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/trace.h"

namespace kel::channel {

// The member values are the load state.
struct Channel {
  api::LibraryStatus status;
  PortSettings port;
  link::SerialLink link;    // whether a port is open, the line settings, the receive thread
  link::ReplySink replies;  // the ledger of the lines sent and their answers
  TransactionState transactions;
  link::TraceState trace;
  // The function the application called (outermost), for the trace; set under the call lock.
  const char* call = "";
};

}  // namespace kel::channel
