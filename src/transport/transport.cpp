// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "transport/kinds.h"
#include "transport/open_failure.h"
#include "transport/port_name.h"

namespace kel::transport {

bool ResolvePortText(int32_t portNumber, char* text, size_t size) {
  char variable[32];
  std::snprintf(variable, sizeof variable, "KEL900_COM%d", static_cast<int>(portNumber));
  const char* setting = std::getenv(variable);
  if (setting != nullptr && *setting != '\0') {
    if (std::strlen(setting) >= size) {
      ReportOpenFailure(portNumber, nullptr, "the name KEL900_COM<n> gives is too long");
      return false;
    }
    std::snprintf(text, size, "%s", setting);
    return true;
  }
  if (!DefaultDeviceName(portNumber, text, size)) {
    ReportOpenFailure(portNumber, nullptr, "no such port");
    return false;
  }
  return true;
}

int32_t ComNumberIn(const char* given) {
  if (given == nullptr) return 0;
  if ((given[0] == 'C' || given[0] == 'c') && (given[1] == 'O' || given[1] == 'o') &&
      (given[2] == 'M' || given[2] == 'm') && given[3] >= '1' && given[3] <= '9') {
    int32_t n = 0;
    const char* c = given + 3;
    while (*c >= '0' && *c <= '9' && n < 100000) n = n * 10 + (*c++ - '0');
    if (*c == '\0') return n;
  }
  return 0;
}

bool ResolveGivenName(const char* given, char* text, size_t size, int32_t* portNumber) {
  *portNumber = 0;
  if (given == nullptr || *given == '\0') return false;
  *portNumber = ComNumberIn(given);
  if (*portNumber != 0) return ResolvePortText(*portNumber, text, size);
  if (std::strlen(given) >= size) return false;
  std::snprintf(text, size, "%s", given);
  return true;
}

bool Open(Port& port, int32_t portNumber, const char* text, const LineSettings& line,
          WriteBound write, const OpenOptions& options) {
  port = Port{nullptr, nullptr, kInvalidPort};
  PortName name;
  const char* malformed = nullptr;
  if (!ParsePortName(text, &name, &malformed)) {
    char reason[kPortTextSize + 96];
    if (portNumber > 0) {
      std::snprintf(reason, sizeof reason, "KEL900_COM%d names no port: %s",
                    static_cast<int>(portNumber), malformed);
    } else {
      std::snprintf(reason, sizeof reason, "%s names no port: %s", text, malformed);
    }
    ReportOpenFailure(portNumber, nullptr, reason);
    return false;
  }
  // The scheme's row gives the kind; the loop's read model is the open's.
  const Kind* kind = name.kind == PortKind::Loop ? &LoopKindFor(options) : name.operations;
  if (!kind->open(port, portNumber, name, line, write, options)) {
    port = Port{nullptr, nullptr, kInvalidPort};
    return false;
  }
  port.kind = kind;
  return true;
}

namespace {

// The names held by the process's links: as many as links may be open on distinct ports.
constexpr int kClaimSlots = 64;
struct PortClaims {
  std::mutex lock;
  char names[kClaimSlots][kPortTextSize];
  bool used[kClaimSlots];
};
PortClaims gPortClaims;  // process-wide

bool NeverConflicts(const char* text) {
  PortName name;
  const char* malformed = nullptr;
  return ParsePortName(text, &name, &malformed) && name.kind == PortKind::Loop;
}

}  // namespace

bool ClaimPortName(const char* text) {
  if (NeverConflicts(text)) return true;
  const std::lock_guard<std::mutex> hold(gPortClaims.lock);
  int free = -1;
  for (int i = 0; i < kClaimSlots; ++i) {
    if (!gPortClaims.used[i]) {
      if (free < 0) free = i;
    } else if (std::strcmp(gPortClaims.names[i], text) == 0) {
      return false;
    }
  }
  if (free < 0) return false;
  std::snprintf(gPortClaims.names[free], kPortTextSize, "%s", text);
  gPortClaims.used[free] = true;
  return true;
}

void ReleasePortName(const char* text) {
  if (NeverConflicts(text)) return;
  const std::lock_guard<std::mutex> hold(gPortClaims.lock);
  for (int i = 0; i < kClaimSlots; ++i) {
    if (gPortClaims.used[i] && std::strcmp(gPortClaims.names[i], text) == 0) {
      gPortClaims.used[i] = false;
      return;
    }
  }
}

}  // namespace kel::transport
