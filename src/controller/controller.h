// SPDX-License-Identifier: MIT
// The per-controller record: everything one controller's calls work on, composed from the parts of
// the layers below (the channel with the status, port, link, sink, transactions and trace; the
// motor table; port A). Each handle of the context API is one; the 44 exports use the default one,
// which has static storage and returns to its load state by one assignment.
#pragma once
#include <cstdint>

#include "channel/channel.h"
#include "controller/call_lock.h"
#include "device/port_a.h"
#include "motor/motor_table.h"
#include "transport/transport.h"

namespace kel::controller {

// The member values are the load state.
struct ControllerState {
  channel::Channel channel;
  motor::MotorTable motors;
  device::PortAState portA;
};

struct Controller {
  CallLock lock;  // outside the state: it is held while the state is assigned
  ControllerState state;
};

// The controller of the 44 exports.
Controller& DefaultController();

// One call on a controller: holds its call lock for the call's whole run; the outermost call's name
// goes into the trace.
class Call {
 public:
  Call(Controller& controller, const char* name) : controller_(controller) {
    controller.lock.Lock();
    if (controller.lock.Depth() == 1) controller.state.channel.call = name;
  }
  ~Call() { controller_.lock.Unlock(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  Controller& controller_;
};

// The controller back at its load state: an open port and the trace destination are closed, then
// the state is assigned its load state (also dropping a loop:// script given for the next open).
void ReturnToLoadState(Controller& controller);
// The default controller's, and the process-wide tick source's, load state. Internal, not
// exported: tests call it so that each one starts from the load state whatever ran before it.
void ReturnToLoadState();

// Tests: the loop:// script the controller's next open plays (nullptr: the plain prompt).
void InstallLoopScript(Controller& controller, transport::loop::Script* script);
void InstallLoopScript(transport::loop::Script* script);  // the default controller's
// Tests: the default controller's next loop:// open is read by the receive thread alone (the path
// of every Windows port), or as the system's other ports are read.
void SetLoopReceiverOnly(bool receiverOnly);

}  // namespace kel::controller
