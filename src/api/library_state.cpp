// SPDX-License-Identifier: MIT
#include "api/library_state.h"

namespace kel::api {

// Constant-initialised where the C++ library's mutex allows it (glibc), and with members that keep
// their memory meaningful past static destruction: the library's unload handler runs after it.
LibraryState gLibrary{};
LibraryStatus& gStatus = gLibrary.status;

}  // namespace kel::api

namespace kel::channel {
PortSettings& gPortSettings = api::gLibrary.port;
TransactionState& gTransactions = api::gLibrary.transactions;
}  // namespace kel::channel

namespace kel::link {
SerialLink& gLink = api::gLibrary.link;
ReplySink& gReplySink = api::gLibrary.replies;
TraceState& gTrace = api::gLibrary.trace;
}  // namespace kel::link

namespace kel::motor {
MotorTable& gMotorTable = api::gLibrary.motors;
}  // namespace kel::motor

namespace kel::device {
PortAState& gPortA = api::gLibrary.portA;
}  // namespace kel::device
