// SPDX-License-Identifier: MIT
// Unloading the DLL with a port open: FreeLibrary (DLL_PROCESS_DETACH under the loader lock) and
// the end of the process (the system has ended the receive thread before the notification).
#include "test_support.h"
#include "unload_child.h"

namespace kelwin {
namespace {

constexpr DWORD kUnloadLimitMs = 10000;

DWORD WINAPI FreeOnThisThread(LPVOID module) {
  return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : 1;
}

TEST_CASE(Unload, FreeLibraryWithPortOpenClosesIt) {
  RequireSimulator();
  {
    Library kel;
    OpenSimPort(kel);
    CHECK_EQ(kel.KelCommand("PRA"), 1);
    // FreeLibrary on a helper thread, so that a hang is reported instead of stopping the run.
    HANDLE helper = CreateThread(nullptr, 0, FreeOnThisThread, kel.Module(), 0, nullptr);
    ASSERT(helper != nullptr);
    const DWORD waited = WaitForSingleObject(helper, kUnloadLimitMs);
    if (waited != WAIT_OBJECT_0) {
      RecordFailure(__FILE__, __LINE__, "FreeLibrary with a port open did not return");
      ExitProcess(2);  // the loader lock is held for good: nothing else can run
    }
    DWORD freed = 1;
    GetExitCodeThread(helper, &freed);
    CloseHandle(helper);
    CHECK_EQ(freed, 0ul);
    kel.Unload();  // already freed by the helper; only forgets the module
  }
  CHECK(GetModuleHandleA("kel900.dll") == nullptr);

  // The port was closed: DTR dropped (seen where the modem shim gives the pty modem lines).
  PortObserver observer(SimPort());
  DWORD status = 0;
  if (observer.Opened() && observer.ModemStatus(&status)) CHECK((status & MS_DSR_ON) == 0);
  // On Windows the port is exclusive, so opening it again from a fresh load proves it was closed.
  // Under Wine 8 a DLL with a TLS directory (as every mingw-w64 DLL has) must not be loaded again
  // in a process that has run serial event waits: Wine's wait threads stay on its TLS list after
  // they end, and the next such load faults. There the next cases, each in a new process, reopen
  // the port.
  if (!RunningUnderWine()) {
    Library again;
    OpenSimPort(again);
    CHECK_EQ(again.KelCommand("PRA"), 1);
    CHECK_LINES(LinesSinceMark(), {"PRA"});
  }
}

TEST_CASE(Unload, ProcessExitWithPortOpenEnds) {
  RequireSimulator();
  char self[MAX_PATH];
  ASSERT(GetModuleFileNameA(nullptr, self, sizeof self) != 0);
  std::string commandLine =
      std::string("\"") + self + "\" " + kUnloadChildFlag + " \"" + LibraryPath() + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child));
  CloseHandle(child.hThread);
  const DWORD waited = WaitForSingleObject(child.hProcess, kUnloadLimitMs);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  CloseHandle(child.hProcess);
  CHECK_EQ(waited, WAIT_OBJECT_0);
  CHECK_EQ(code, static_cast<DWORD>(kUnloadChildExitCode));
}

}  // namespace
}  // namespace kelwin
