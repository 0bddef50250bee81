// SPDX-License-Identifier: MIT
#include "api/unload.h"

#include "link/serial_link.h"

namespace kel::api {
void OnLibraryUnload() { (void)link::CloseLink(); }
}  // namespace kel::api
