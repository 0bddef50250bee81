#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kel900.h"

namespace kelctl {

std::vector<Subcommand>& Subcommands() {
  static std::vector<Subcommand> table;
  return table;
}

Registration::Registration(std::vector<Subcommand> entries) {
  for (const Subcommand& entry : entries) Subcommands().push_back(entry);
}

bool PrintOk() {
  std::printf("ok\n");
  return true;
}

bool PrintReading(const std::string& name, long long value) {
  std::printf("%s=%lld\n", name.c_str(), value);
  return true;
}

bool PrintFailure() {
  char message[256];
  KelGetErrorMessageVb(message);
  const int code = static_cast<int>(KelGetError());
  if (code == -1) {
    // The library leaves the status cleared for the commands it refuses to send ('?', "help") and for
    // controller errors it has no code for.
    std::fprintf(stderr, "error -1: refused by the library, or a controller error without a code\n");
  } else {
    std::fprintf(stderr, "error %d: %s\n", code, message);
  }
  return false;
}

bool PrintUsage(const char* usage) {
  std::fprintf(stderr, "usage: %s\n", usage);
  return false;
}

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

}  // namespace kelctl
