// SPDX-License-Identifier: MIT
// socket://host:port: the bytes as they are, over one TCP connection. There are no line settings
// and no modem lines: the server's device runs at the rate the server is configured for.
#include "platform/platform.h"
#include "transport/kinds.h"
#include "transport/open_failure.h"
#include "transport/port_name.h"
#include "transport/tcp/network_port.h"
#include "transport/tcp/socket.h"

namespace kel::transport {
namespace {

// A server that accepted but cannot open its device says so and closes at once (ser2net does
// within a millisecond): an open waits this long for such a verdict before it counts as open. The
// wait lies inside the open's pause, which counts from the connection.
constexpr int32_t kVerdictWindowMs = 100;
constexpr size_t kVerdictCapacity = 256;

tcp::Socket& SocketOf(Port& port) { return *static_cast<tcp::Socket*>(port.state); }

// What arrives in the window is discarded, as a local port's queues are purged at open; an end of
// stream in it means the server refused.
bool AwaitVerdict(tcp::Socket& socket, char* reason, size_t capacity) {
  uint8_t text[kVerdictCapacity];
  size_t kept = 0;
  const uint32_t until = platform::TickCount() + kVerdictWindowMs;
  for (;;) {
    const int32_t left = static_cast<int32_t>(until - platform::TickCount());
    if (left <= 0) return true;
    if (tcp::WaitReadable(socket, left) != tcp::Readiness::Readable) continue;
    uint8_t chunk[128];
    const int32_t n = tcp::Receive(socket, chunk, sizeof chunk);
    if (n < 0) {
      tcp::DescribeServerRefusal(text, kept, reason, capacity);
      return false;
    }
    for (int32_t i = 0; i < n && kept < sizeof text; ++i) text[kept++] = chunk[i];
  }
}

tcp::Attempt AwaitVerdictOf(void* socket, char* reason, size_t capacity) {
  return AwaitVerdict(*static_cast<tcp::Socket*>(socket), reason, capacity)
             ? tcp::Attempt::Opened
             : tcp::Attempt::RefusedByServer;
}

bool OpenRaw(Port& port, int32_t portNumber, const PortName& name, const LineSettings&,
             WriteBound write, const OpenOptions&) {
  // Each open has its own record, released at close.
  auto* socket = new tcp::Socket{kInvalidPort, -1, -1, {0, 0}, {false}};
  if (!tcp::OpenConnection(portNumber, name, write, *socket, AwaitVerdictOf, socket,
                           &port.openedAt)) {
    delete socket;
    return false;
  }
  port.state = socket;
  port.id = socket->id;
  return true;
}

void ChangeRate(Port& port, int32_t, WriteBound write) { SocketOf(port).write = write; }
void Close(Port& port) {
  tcp::Close(SocketOf(port));
  delete &SocketOf(port);
}
void Forget(Port& port) { tcp::Forget(SocketOf(port)); }

WriteOutcome Write(Port& port, const uint8_t* data, int32_t length, int32_t* written) {
  return tcp::Send(SocketOf(port), data, length, written);
}

WaitOutcome WaitForReceivedOrWake(Port& port) {
  return tcp::WaitReadable(SocketOf(port), -1) == tcp::Readiness::Readable ? WaitOutcome::Received
                                                                           : WaitOutcome::Woken;
}

void Wake(Port& port) { tcp::Wake(SocketOf(port)); }
void Nudge(Port& port) { tcp::Nudge(SocketOf(port)); }

WaitOutcome AwaitReceived(Port& port, uint32_t ms) {
  return tcp::AwaitReadable(SocketOf(port), ms);
}

uint32_t ReadQueued(Port& port, uint8_t* destination, uint32_t most, bool* pended) {
  *pended = false;
  const int32_t n = tcp::Receive(SocketOf(port), destination, most);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

namespace tcp {

bool OpenConnection(int32_t portNumber, const PortName& name, WriteBound write, Socket& socket,
                    Handshake handshake, void* context, uint32_t* connectedAt) {
  char reason[300] = "";
  const Attempt outcome = RetryWhileRefused([&] {
    if (!Connect(socket, name.host, name.tcpPort, kConnectBoundMs, reason, sizeof reason))
      return Attempt::Failed;
    if (connectedAt != nullptr) *connectedAt = platform::TickCount();
    socket.write = write;
    const Attempt attempt = handshake(context, reason, sizeof reason);
    if (attempt != Attempt::Opened) Close(socket);
    return attempt;
  });
  if (outcome == Attempt::Opened) return true;
  ReportOpenFailure(portNumber, name.text, reason);
  return false;
}

}  // namespace tcp

const Kind kRawTcp = {
    .open = OpenRaw,
    .changeRate = ChangeRate,
    .close = Close,
    .forget = Forget,
    .write = Write,
    .waitForReceivedOrWake = WaitForReceivedOrWake,
    .wake = Wake,
    .readModel = tcp::kCallerMayRead ? ReadModel::HandedOver : ReadModel::ReceiverOnly,
    .nudge = tcp::kCallerMayRead ? Nudge : nullptr,
    .awaitReceived = tcp::kCallerMayRead ? AwaitReceived : nullptr,
    .readQueued = ReadQueued};

}  // namespace kel::transport
