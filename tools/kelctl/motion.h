// SPDX-License-Identifier: MIT
// The motors this kelctl may have set going (tools/common's MotionRecord): a jog, a move it waits
// for, or any of them after a raw write to port B or C or a text sent to the chip. A Ctrl-C or a
// SIGTERM stops them before the port closes.
#pragma once
#include "controller_session.h"

namespace kelctl {

toolcore::MotionRecord& Motion();

// Stops what may be moving, printing one result line; for a Ctrl-C or a SIGTERM before the port
// closes.
void StopMotorsInMotion();

}  // namespace kelctl
