// SPDX-License-Identifier: MIT
// The library's process-wide records back at the values they have when the library is loaded: an
// open port is closed, the status, port settings, motor table, port A mask and reply sink are as at
// load. Internal, not exported: tests call it so that each one starts from the load state whatever
// ran before it in the same process.
#pragma once

namespace kel::api {
void ReturnToLoadState();
}
