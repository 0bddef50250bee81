// SPDX-License-Identifier: MIT
// The Linux stand-in for the process-detach notification: a destructor of the shared object, run at
// dlclose and at process exit (after static destructors, so the state it touches is trivial).
#include "api/unload.h"

__attribute__((destructor)) static void UnloadKel900() { kel::api::OnLibraryUnload(); }
