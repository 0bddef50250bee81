// SPDX-License-Identifier: MIT
// The library's state record back at its values when the library is loaded: an open port and the
// trace destination are closed, then the record is assigned its load state. Internal, not exported:
// tests call it so that each one starts from the load state whatever ran before it in the same
// process.
#pragma once

namespace kel::api {
void ReturnToLoadState();
}
