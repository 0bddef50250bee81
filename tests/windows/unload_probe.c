/* SPDX-License-Identifier: MIT */
/*
 * kel900_unload_probe: loads kel900.dll at run time (so that FreeLibrary really unloads it), opens
 * COM7, sends one command and then, with the port still open:
 *   kel900_unload_probe exit               ends the process (the loader detaches the DLL);
 *   kel900_unload_probe free FREED RELEASE frees the DLL on a helper thread, within a bound, sets
 *                                          the inherited event FREED and waits for RELEASE.
 * The Windows unload tests start it and read its exit code.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kel900.h"

enum {
  kExitedWithPortOpen = 42,
  kFreedAndReleased = 0,
  kUsage = 2,
  kNotLoaded = 10,
  kNotResolved = 11,
  kNotOpened = 12,
  kNotAnswered = 13,
  kFreeDidNotReturn = 20,
  kFreeFailed = 21,
  kStillLoaded = 22,
  kNotReleased = 23
};

static const DWORD kFreeLimitMs = 10000;
static const DWORD kReleaseLimitMs = 60000;

typedef int32_t(KEL_API *PortOpenFunction)(int32_t);
typedef int32_t(KEL_API *KelCommandFunction)(const char *);

static DWORD WINAPI FreeOnThisThread(LPVOID module) { return FreeLibrary((HMODULE)module) ? 0 : 1; }

static HANDLE HandleFrom(const char *text) { return (HANDLE)(uintptr_t)strtoull(text, NULL, 10); }

static int Finish(int code, const char *what) {
  printf("kel900_unload_probe: %s\n", what);
  fflush(stdout);
  return code;
}

int main(int argc, char **argv) {
  const int freeMode = argc == 4 && strcmp(argv[1], "free") == 0;
  if (!freeMode && !(argc == 2 && strcmp(argv[1], "exit") == 0)) {
    fprintf(stderr, "usage: kel900_unload_probe exit | free FREED_EVENT RELEASE_EVENT\n");
    return kUsage;
  }
  HMODULE module = LoadLibraryA("kel900.dll");
  if (module == NULL) return Finish(kNotLoaded, "LoadLibraryA(kel900.dll) failed");
  PortOpenFunction portOpen = (PortOpenFunction)(void *)GetProcAddress(module, "PortOpen");
  KelCommandFunction command = (KelCommandFunction)(void *)GetProcAddress(module, "KelCommand");
  if (portOpen == NULL || command == NULL) return Finish(kNotResolved, "exports not found");
  if (portOpen(7) != 1) return Finish(kNotOpened, "PortOpen(7) failed");
  if (command("PRA") != 1) return Finish(kNotAnswered, "PRA was not answered");
  if (!freeMode) ExitProcess(kExitedWithPortOpen);

  HANDLE helper = CreateThread(NULL, 0, FreeOnThisThread, module, 0, NULL);
  if (helper == NULL) return Finish(kFreeFailed, "no helper thread");
  if (WaitForSingleObject(helper, kFreeLimitMs) != WAIT_OBJECT_0) {
    Finish(kFreeDidNotReturn, "FreeLibrary with the port open did not return");
    TerminateProcess(GetCurrentProcess(), kFreeDidNotReturn); /* the loader lock stays held */
  }
  DWORD freed = 1;
  GetExitCodeThread(helper, &freed);
  CloseHandle(helper);
  if (freed != 0) return Finish(kFreeFailed, "FreeLibrary failed");
  if (GetModuleHandleA("kel900.dll") != NULL) return Finish(kStillLoaded, "still loaded");
  SetEvent(HandleFrom(argv[2]));
  if (WaitForSingleObject(HandleFrom(argv[3]), kReleaseLimitMs) != WAIT_OBJECT_0) {
    return Finish(kNotReleased, "not released");
  }
  return kFreedAndReleased;
}
