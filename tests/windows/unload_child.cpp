// SPDX-License-Identifier: MIT
#include "unload_child.h"

#include <windows.h>

#include "library.h"
#include "simulator.h"

namespace kelwin {

void RunUnloadChild(const char* libraryPath) {
  HMODULE module = LoadLibraryA(libraryPath);
  if (module == nullptr) ExitProcess(1);
  // decltype takes each signature and calling convention from the declared API, so the run-time
  // pointers match it.
  auto portOpen = reinterpret_cast<decltype(&::PortOpen)>(
      reinterpret_cast<void*>(GetProcAddress(module, "PortOpen")));
  auto command = reinterpret_cast<decltype(&::KelCommand)>(
      reinterpret_cast<void*>(GetProcAddress(module, "KelCommand")));
  if (portOpen == nullptr || command == nullptr) ExitProcess(1);
  // The || stops at the first failure: the command is sent only once the port is open, and either
  // failure exits with 1.
  if (portOpen(SimPort()) != 1 || command("PRA") != 1) ExitProcess(1);
  ExitProcess(kUnloadChildExitCode);  // the loader detaches the DLL with the port open
}

}  // namespace kelwin
