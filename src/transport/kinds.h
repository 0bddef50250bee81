// SPDX-License-Identifier: MIT
// The kinds of transport the build provides, for the choice at open.
#pragma once
#include <cstddef>
#include <cstdint>

#include "transport/transport.h"

namespace kel::transport {

// The local serial device: termios on POSIX, the Win32 COM calls on Windows.
extern const Kind kSerialDevice;
// Raw TCP and telnet with RFC 2217, over the system's sockets. Their address is the port's whole
// name (socket://host:port, rfc2217://host:port).
extern const Kind kRawTcp;
extern const Kind kRfc2217;
// loop://: a controller inside the process, played by the script installed (transport/loop/loop.h).
// kLoop lets the caller read its own answers; kLoopReceiverOnly leaves them to the receive thread.
extern const Kind kLoop;
extern const Kind kLoopReceiverOnly;
// The loop kind the next open takes (loop::SetCallerReads).
const Kind& LoopKindForOpen();

// The system's name for COM `portNumber` when KEL900_COM<n> is unset. False when it has none.
bool DefaultDeviceName(int32_t portNumber, char* name, size_t capacity);

}  // namespace kel::transport
