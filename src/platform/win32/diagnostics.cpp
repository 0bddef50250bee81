// SPDX-License-Identifier: MIT
// The link's debug lines and its one message box.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {

void DebugOutput(const char* text) { OutputDebugStringA(text); }

void ShowMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace kel::platform
