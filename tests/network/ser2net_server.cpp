// SPDX-License-Identifier: MIT
#include "ser2net_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace kel::testing {

// Runs a ser2net process in front of a device for as long as a test needs it. The caller takes a
// number from FreeTcpPort and passes it to Start, which writes a configuration, forks, executes
// ser2net and polls the kernel's socket table until the port listens. Start also stores what
// PortName and Log work from, so both are meaningful only after it.
const char* NameOf(NetworkKind kind) { return kind == NetworkKind::RawTcp ? "RawTcp" : "Rfc2217"; }

int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool WaitUntilListening(int tcpPort, int timeoutMs) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", tcpPort);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == wanted && state == "0A") return true;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(5));  // polling the table, not guessing a delay
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool Ser2net::Start(const std::string& device, NetworkKind kind, int tcpPort,
                    const std::string& workDir) {
  kind_ = kind;
  tcpPort_ = tcpPort;
  logPath_ = workDir + "/ser2net.log";
  const std::string configPath = workDir + "/ser2net.yaml";
  {
    // The inner scope closes the stream, so the file is complete before ser2net reads it.
    std::ofstream config(configPath);
    config << "connection: &kel900\n"
           << "  accepter: " << (kind == NetworkKind::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
           << "127.0.0.1," << tcpPort << "\n"
           << "  connector: serialdev," << device << ",9600n81,local\n"
           << "  options:\n"
           << "    chardelay: false\n";
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
    // If the parent died before prctl took effect, no signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(126);
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    setenv("LD_PRELOAD", KEL900_PTY_MODEM_SHIM, 1);
    execl(KEL900_SER2NET, "ser2net", "-n", "-u", "-c", configPath.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (WaitUntilListening(tcpPort, 10000)) return true;
  Stop();
  return false;
}

void Ser2net::Stop() {
  // Also keeps -1 away from kill, which would signal every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Once this returns the process is gone and no longer holds its port, so Start can use the same
  // number again.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string Ser2net::PortName() const {
  return std::string(kind_ == NetworkKind::Rfc2217 ? "rfc2217://" : "socket://") +
         "127.0.0.1:" + std::to_string(tcpPort_);
}

std::string Ser2net::Log() const {
  std::ifstream log(logPath_);
  return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

}  // namespace kel::testing
