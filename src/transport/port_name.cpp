// SPDX-License-Identifier: MIT
#include "transport/port_name.h"

#include <cstring>

#include "transport/kinds.h"

namespace kel::transport {
namespace {

// One row per scheme: its prefix, its kind and the kind's operations. A name without a scheme is a
// local device (kSerialDevice).
struct Scheme {
  const char* prefix;
  PortKind kind;
  const Kind* operations;
};
const Scheme kSchemes[] = {{"socket://", PortKind::RawTcp, &kRawTcp},
                           {"rfc2217://", PortKind::Rfc2217, &kRfc2217},
                           {"loop://", PortKind::Loop, &kLoop}};

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsHostNameCharacter(char c) { return IsLetterOrDigit(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Character(char c) { return IsLetterOrDigit(c) || c == ':' || c == '.' || c == '%'; }

bool Fail(const char* why, const char** reason) {
  *reason = why;
  return false;
}

}  // namespace

bool ParsePortName(const char* text, PortName* name, const char** reason) {
  *name = PortName{text, PortKind::SerialDevice, "", 0, &kSerialDevice};
  const Scheme* scheme = nullptr;
  for (const Scheme& candidate : kSchemes) {
    if (StartsWithIgnoringCase(text, candidate.prefix)) scheme = &candidate;
  }
  if (scheme == nullptr) {
    if (std::strstr(text, "://") != nullptr)
      return Fail("unknown scheme (socket://, rfc2217:// or loop://)", reason);
    return true;
  }
  name->kind = scheme->kind;
  name->operations = scheme->operations;
  const char* at = text + std::strlen(scheme->prefix);
  if (name->kind == PortKind::Loop)
    return *at == '\0' || Fail("unexpected text after loop://", reason);

  size_t hostLength = 0;
  if (*at == '[') {
    ++at;
    while (IsIpv6Character(at[hostLength])) ++hostLength;
    if (at[hostLength] != ']')
      return Fail("malformed IPv6 address (write it as [address])", reason);
    if (hostLength == 0) return Fail("no host", reason);
    if (hostLength >= kHostCapacity) return Fail("host name too long", reason);
    std::memcpy(name->host, at, hostLength);
    at += hostLength + 1;
  } else {
    while (IsHostNameCharacter(at[hostLength])) ++hostLength;
    if (hostLength == 0) return Fail("no host", reason);
    if (hostLength >= kHostCapacity) return Fail("host name too long", reason);
    std::memcpy(name->host, at, hostLength);
    at += hostLength;
  }
  name->host[hostLength] = '\0';

  if (*at != ':')
    return Fail(*at == '\0' ? "no TCP port (host:port)" : "unexpected character in the host",
                reason);
  ++at;
  uint32_t tcpPort = 0;
  int digits = 0;
  for (; IsDigit(*at); ++at, ++digits) {
    if (digits == 5) return Fail("TCP port out of range (1..65535)", reason);
    tcpPort = tcpPort * 10 + static_cast<uint32_t>(*at - '0');
  }
  if (digits == 0) return Fail("no TCP port (host:port)", reason);
  if (tcpPort < 1 || tcpPort > 65535) return Fail("TCP port out of range (1..65535)", reason);
  if (*at != '\0') return Fail("unexpected text after the TCP port", reason);
  name->tcpPort = static_cast<uint16_t>(tcpPort);
  return true;
}

}  // namespace kel::transport
