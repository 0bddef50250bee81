// SPDX-License-Identifier: MIT
// The console's control events come to a handler on a thread of the system's own; it sets the stop
// event that the main thread waits on, as SIGTERM does on POSIX, so that the main thread stops the
// motors, tells the broker and closes the port. For closing the console, logging off and shutting
// down, Windows ends the process as soon as the handler returns: that handler waits until the
// gateway has stopped (the system's own time limit still applies).
//
// The password file has no mode bits here: its access list is read instead. An entry that lets
// Everyone, Users, Authenticated Users or anonymous logons read it is refused, as a file open to
// every user is on POSIX; a file without an access list is open to all. Entries for particular
// users and groups are left to the administrator, as group access is on POSIX (without a warning:
// a file under the user's profile inherits entries for SYSTEM and Administrators).
#include <windows.h>

// After windows.h, which it needs.
#include <aclapi.h>

#include "gateway_system.h"

namespace mqtt_gateway::sys {
namespace {

HANDLE gStop = nullptr;
HANDLE gStopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  SetEvent(gStop);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(gStopped, INFINITE);
  return TRUE;  // handled: the main thread stops the gateway and returns from main
}

struct OpenGroup {
  WELL_KNOWN_SID_TYPE sid;
  const char* name;
};
constexpr OpenGroup kOpenGroups[] = {{WinWorldSid, "Everyone"},
                                     {WinBuiltinUsersSid, "Users"},
                                     {WinAuthenticatedUserSid, "Authenticated Users"},
                                     {WinAnonymousSid, "ANONYMOUS LOGON"}};

// The group among kOpenGroups that an allowing entry of `acl` lets read, or nullptr.
const char* GroupThatMayRead(const ACL& acl) {
  constexpr ACCESS_MASK kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  for (DWORD i = 0; i < acl.AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(&acl), i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Inherit-only entries apply to the folder's children, not to the file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReading) == 0) continue;
    auto* sid = const_cast<DWORD*>(&allowed->SidStart);
    for (const OpenGroup& group : kOpenGroups) {
      if (IsWellKnownSid(sid, group.sid)) return group.name;
    }
  }
  return nullptr;
}

}  // namespace

void CatchStopRequests() {
  gStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  gStopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

bool WaitForStopRequest(int milliseconds) {
  const DWORD result = WaitForSingleObject(gStop, static_cast<DWORD>(milliseconds));
  if (result == WAIT_FAILED) Sleep(static_cast<DWORD>(milliseconds));  // no event: never spin
  return result == WAIT_OBJECT_0;
}

void Stopped() {
  if (gStopped) SetEvent(gStopped);
}

std::string HostName() {
  char host[256] = "";
  DWORD size = sizeof host;
  if (!GetComputerNameExA(ComputerNameDnsHostname, host, &size)) host[0] = '\0';
  return host;
}

bool PasswordFileIsPrivate(const std::string& path, std::string* error, std::string*) {
  ACL* acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    *error = "cannot read the access list of the password file " + path;
    return false;
  }
  const char* group = acl ? GroupThatMayRead(*acl) : "Everyone";
  LocalFree(descriptor);
  if (group) {
    *error = "the password file " + path + " is open to " + group + ": icacls \"" + path +
             "\" /inheritance:r /grant:r \"%USERNAME%:R\" keeps it to its owner";
    return false;
  }
  return true;
}

// Debian has no OpenSSL for mingw-w64: libmosquitto is built for Windows without TLS.
bool HasTls() { return false; }

}  // namespace mqtt_gateway::sys
