// SPDX-License-Identifier: MIT
// Debian's ser2net in front of a device, started for one test and stopped by its process id.
#pragma once
#include <sys/types.h>

#include <string>

namespace kel::testing {

enum class NetworkKind { RawTcp, Rfc2217 };

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeTcpPort();

// True once 127.0.0.1:tcpPort is in the LISTEN state (read from /proc/net/tcp: a probing connect
// would make ser2net open the device).
bool WaitUntilListening(int tcpPort, int timeoutMs);

class Ser2net {
 public:
  Ser2net() = default;
  ~Ser2net() { Stop(); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Serves `device` at 9600n81 on 127.0.0.1:tcpPort as `kind` (chardelay off), with the pty
  // modem-line shim preloaded. Files go to `workDir`. False when it does not come up listening.
  bool Start(const std::string& device, NetworkKind kind, int tcpPort, const std::string& workDir);
  void Stop();  // SIGTERM to its pid, then waits for it; idempotent

  // The port's name for KEL900_COM<n>.
  std::string PortName() const;
  std::string Log() const;  // what ser2net wrote on stdout and stderr

 private:
  pid_t pid_ = -1;
  NetworkKind kind_ = NetworkKind::RawTcp;
  int tcpPort_ = 0;
  std::string logPath_;
};

const char* NameOf(NetworkKind kind);

}  // namespace kel::testing
