// SPDX-License-Identifier: MIT
// How every kind says why a port did not open, in one wording.
#pragma once
#include <cstdint>

namespace kel::transport {

// Writes "Unable to open COM<n> (<name>): <reason>" to the debug output; without a name (there is
// none to give) "Unable to open COM<n>: <reason>".
void ReportOpenFailure(int32_t portNumber, const char* name, const char* reason);

}  // namespace kel::transport
