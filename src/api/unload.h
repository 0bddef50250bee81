// SPDX-License-Identifier: MIT
#pragma once

namespace kel::api {
// The loader is detaching the library (process exit, dlclose, DLL_PROCESS_DETACH): close an open
// port. It writes neither the status nor the port settings.
void OnLibraryUnload();
}  // namespace kel::api
