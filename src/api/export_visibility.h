// SPDX-License-Identifier: MIT
// Included ahead of every library source where the linker takes no version script: the exported
// functions keep default visibility, everything else in the library is hidden
// (-fvisibility=hidden).
#pragma once
#pragma GCC visibility push(default)
#include "kel900.h"
#include "kel900/controller.h"
#pragma GCC visibility pop
