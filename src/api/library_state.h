// SPDX-License-Identifier: MIT
// The library's state: one record with static storage. Each part is reached by its layer under
// its own name (gStatus, gPortSettings, gLink, ...), which refers into this record, so that no
// layer sees the parts above it; the record as a whole returns to its load state by one
// assignment. Every member's default value is its load state.
#pragma once
#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "device/port_a.h"
#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "motor/motor_table.h"

namespace kel::api {

struct LibraryState {
  LibraryStatus status;
  channel::PortSettings port;
  link::SerialLink link;    // whether a port is open, the line settings, the receive thread
  link::ReplySink replies;  // the ledger of the lines sent and their answers
  channel::TransactionState transactions;
  motor::MotorTable motors;
  device::PortAState portA;
  link::TraceState trace;
};

extern LibraryState gLibrary;

}  // namespace kel::api
