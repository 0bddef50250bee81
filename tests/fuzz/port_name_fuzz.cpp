// SPDX-License-Identifier: MIT
// Fuzzes port names (what KEL900_COM<n> may hold): the parser never reads or writes past the
// text or the record, refuses with a reason, and what it accepts is a well-formed name that reads
// back the same once written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/port_name.h"

using namespace kel::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first NUL
  PortName name;
  const char* reason = nullptr;
  if (!ParsePortName(text.c_str(), &name, &reason)) {
    if (reason == nullptr || *reason == '\0') std::abort();
    return 0;
  }
  if (name.kind == PortKind::SerialDevice) return 0;
  if (name.kind == PortKind::Loop) {
    // loop:// in any case, nothing after it: written out again it reads back as the same kind.
    PortName reread;
    if (size < 7 || !ParsePortName("loop://", &reread, &reason) || reread.kind != PortKind::Loop)
      std::abort();
    return 0;
  }
  const size_t hostLength = strnlen(name.host, kHostCapacity);
  if (hostLength == 0 || hostLength >= kHostCapacity || name.tcpPort == 0) std::abort();
  const bool ipv6 = std::strpbrk(name.host, ":%") != nullptr;  // written in brackets
  const std::string again =
      std::string(name.kind == PortKind::RawTcp ? "socket://" : "rfc2217://") + (ipv6 ? "[" : "") +
      name.host + (ipv6 ? "]" : "") + ":" + std::to_string(name.tcpPort);
  PortName reread;
  if (!ParsePortName(again.c_str(), &reread, &reason) || reread.kind != name.kind ||
      reread.tcpPort != name.tcpPort || std::strcmp(reread.host, name.host) != 0)
    std::abort();
  return 0;
}
