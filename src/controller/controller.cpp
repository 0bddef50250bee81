// SPDX-License-Identifier: MIT
#include "controller/controller.h"

#include "api/unload.h"
#include "link/serial_link.h"
#include "link/ticks.h"
#include "link/trace.h"

namespace kel::controller {
namespace {

// Constant-initialised where the C++ library's mutex allows it (glibc), and with members that keep
// their memory meaningful past static destruction: the library's unload handler runs after it.
Controller gDefaultController{};

}  // namespace

Controller& DefaultController() { return gDefaultController; }

void ReturnToLoadState(Controller& controller) {
  const Call call(controller, "");
  // What the state holds beyond values goes first: the receive thread, the port, the trace file.
  link::CloseLink(controller.state.channel.link);
  link::CloseTrace(controller.state.channel.trace);
  static const ControllerState kLoadState{};
  controller.state = kLoadState;
}

void ReturnToLoadState() {
  ReturnToLoadState(gDefaultController);
  link::SetTickSourceForTesting(nullptr);
}

void InstallLoopScript(Controller& controller, transport::loop::Script* script) {
  const Call call(controller, "");
  controller.state.channel.link.options.loopScript = script;
}

void InstallLoopScript(transport::loop::Script* script) {
  InstallLoopScript(gDefaultController, script);
}

void SetLoopReceiverOnly(bool receiverOnly) {
  const Call call(gDefaultController, "");
  gDefaultController.state.channel.link.options.loopReceiverOnly = receiverOnly;
}

}  // namespace kel::controller

namespace kel::api {
// Only the default controller outlives the application's calls: handles are closed by it.
void OnLibraryUnload() {
  (void)link::CloseLink(controller::DefaultController().state.channel.link);
}
}  // namespace kel::api
