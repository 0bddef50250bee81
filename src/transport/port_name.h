// SPDX-License-Identifier: MIT
// What a port's name asks for: a local device, a network port in the URL forms
// socket://host:port (raw TCP) and rfc2217://host:port (telnet with RFC 2217), or loop:// (the
// controller inside the process). Pure text handling: nothing in a name is run, expanded or looked
// up here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::transport {

enum class PortKind { SerialDevice, RawTcp, Rfc2217, Loop };

struct Kind;

constexpr size_t kHostCapacity = 256;  // a DNS name is at most 253 characters

struct PortName {
  const char* text;  // the name as given (not owned): a device's path, or the URL for messages
  PortKind kind;
  char
      host[kHostCapacity];  // network kinds: a name, an IPv4 address, or an IPv6 address without []
  uint16_t tcpPort;         // network kinds: 1..65535
  const Kind* operations;   // the kind's record of operations: its scheme's row, else the device's
};

// Parses `text`. A text without "://" is a device path (kind SerialDevice, host and port unused);
// loop:// is the whole name of its kind. False, with a short reason in `reason`, for an unknown
// scheme, a missing or malformed host or port, or anything after the port or after loop://.
bool ParsePortName(const char* text, PortName* name, const char** reason);

}  // namespace kel::transport
