// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "open_failure.h"

namespace toolcore {
namespace {

// Finds out in words why a device path would not open. DiagnoseOpenFailure sets network names
// aside, then goes through stat, access, a trial open and two tests on the open descriptor; the
// first step that explains the failure supplies the text. PermissionDenied serves both access and
// open, and compares the device's group with those of the process and of the user's account to
// choose its hint.
std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool ProcessHasGroup(gid_t gid) {
  // The effective group is tested apart because POSIX does not promise that getgroups lists it.
  if (getegid() == gid) return true;
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

// Whether the user's account lists the group (so only this login session lacks it).
bool AccountHasGroup(gid_t gid) {
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When 64 entries are too few the call fails and leaves the needed number in count, so the
  // second try has room for all of them.
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

OpenFailure PermissionDenied(const struct stat& st) {
  const std::string group = GroupName(st.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
  OpenFailure failure{"permission denied (owner " + std::to_string(st.st_uid) + ", group " + group +
                          ", mode " + mode + ")",
                      ""};
  // Joining the group helps only if the group may both read and write: mode 660 passes, 640 goes
  // to the administrator's hint.
  if ((st.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP) && !ProcessHasGroup(st.st_gid)) {
    failure.hint = AccountHasGroup(st.st_gid)
                       ? "you are in group " + group +
                             " but this login session is not yet: log in again (or run `newgrp " +
                             group + "`)"
                       : "serial devices need group " + group + ": `sudo usermod -aG " + group +
                             " $USER`, then log in again";
  } else {
    failure.hint = "ask the administrator for read and write access to the device";
  }
  return failure;
}

}  // namespace

OpenFailure DiagnoseOpenFailure(const std::string& device) {
  if (device.find("://") != std::string::npos) {
    return {"the network port did not connect", "KEL900_DEBUG=1 shows the library's reason"};
  }
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    // Saved before lstat, which may overwrite errno.
    const int error = errno;
    struct stat link {};
    // stat follows a link and lstat does not, so ENOENT from the first and success from the second
    // mean a dangling link.
    if (error == ENOENT && lstat(device.c_str(), &link) == 0) {
      return {"a link to a device that is not there",
              "is the adapter plugged in? `kelctl ports` lists the serial ports"};
    }
    if (error == ENOENT) {
      return {"no such device", "is the adapter plugged in? `kelctl ports` lists the serial ports"};
    }
    if (error == EACCES) return {"a folder on the way is not accessible", ""};
    return {std::strerror(error), ""};
  }
  if (!S_ISCHR(st.st_mode))
    return {"not a serial device (not a character device)",
            "`kelctl ports` lists the serial ports"};
  // Another failure of access is not reported here: the open below then gives the errno that picks
  // the text.
  if (access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) return PermissionDenied(st);

  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming this process's controlling terminal.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case EBUSY:
        return {"in use: another program has it open exclusively",
                "`fuser -v " + device + "` shows which"};
      case EACCES:
      case EPERM:
        return PermissionDenied(st);
      case ENXIO:
      case ENODEV:
        return {"no device behind it (an empty serial slot?)",
                "`kelctl ports` lists the serial ports"};
      case EIO:
        return {"the device reports an I/O error (unplugged?)", ""};
      default:
        return {std::strerror(error), ""};
    }
  }
  // Stands when the trial open works and neither test below finds a cause.
  OpenFailure failure{"the reason is not visible from here",
                      "KEL900_DEBUG=1 shows the library's own"};
  // LOCK_NB makes flock fail at once instead of waiting for the holder; only programs that use
  // flock themselves show up this way.
  if (isatty(fd) == 0) {
    failure = {"not a serial device (not a terminal)", "`kelctl ports` lists the serial ports"};
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failure = {"in use: another program holds its lock", "`fuser -v " + device + "` shows which"};
  }
  close(fd);  // our lock, if we got it, goes with the descriptor
  return failure;
}

}  // namespace toolcore
