// SPDX-License-Identifier: MIT
// Linux: the open files of every process, from /proc/<pid>/fd (and fdinfo for pty masters).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "port_users.h"

namespace kelctl {
namespace {

// The pty index of /dev/pts/<n>, or -1 for any other device.
int PtyIndex(const struct stat& device) {
  const unsigned major_number = major(device.st_rdev);
  if (major_number < 136 || major_number > 143) return -1;  // Unix98 pty slaves
  return static_cast<int>((major_number - 136) * 256 + minor(device.st_rdev));
}

// The same device: a serial device is its number wherever its node is (a container's own /dev
// too), but pty numbers repeat in every devpts instance (a container's, a chroot's): a pty slave
// is the same only on the same instance.
bool SameDevice(const struct stat& a, const struct stat& b) {
  if (a.st_rdev != b.st_rdev) return false;
  return PtyIndex(a) < 0 || a.st_dev == b.st_dev;
}

std::string CommandOf(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Does process `pid` hold `device` open, and does it hold the master of pty `ptyIndex`?
void Inspect(const std::string& pid, const struct stat& device, int ptyIndex, bool* holdsDevice,
             bool* holdsMaster) {
  const std::string folder = "/proc/" + pid + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat target {};
    if (stat((folder + "/" + entry->d_name).c_str(), &target) != 0) continue;
    if (!S_ISCHR(target.st_mode)) continue;
    if (SameDevice(target, device)) *holdsDevice = true;
    if (ptyIndex >= 0) {
      std::ifstream info("/proc/" + pid + "/fdinfo/" + entry->d_name);
      for (std::string line; std::getline(info, line);) {
        if (line.rfind("tty-index:", 0) == 0 &&
            std::strtol(line.c_str() + 10, nullptr, 10) == ptyIndex) {
          *holdsMaster = true;
        }
      }
    }
  }
  closedir(fds);
}

}  // namespace

std::optional<PortUser> FindPortUser(const std::string& device) {
  struct stat wanted {};
  if (stat(device.c_str(), &wanted) != 0 || !S_ISCHR(wanted.st_mode)) return std::nullopt;
  const int ptyIndex = PtyIndex(wanted);
  const std::string self = std::to_string(getpid());
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<PortUser> user;
  while (const dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    bool holdsDevice = false;
    bool holdsMaster = false;
    Inspect(pid, wanted, ptyIndex, &holdsDevice, &holdsMaster);
    if (holdsDevice && !holdsMaster) {
      user = PortUser{static_cast<int>(std::strtol(pid.c_str(), nullptr, 10)), CommandOf(pid)};
      break;
    }
  }
  closedir(processes);
  return user;
}

}  // namespace kelctl
