// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "panel_system.h"

namespace panel::sys {

namespace {

sigset_t gStopSignals;

int Descriptor(Socket socket) { return static_cast<int>(socket); }

}  // namespace

bool IsIpAddress(const std::string& text, bool ipv6) {
  unsigned char buffer[16];
  return inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), buffer) == 1;
}

void RandomBytes(unsigned char* bytes, size_t count) {
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  if (urandom.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count))) return;
  std::random_device device;
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(device());
}

bool Listen(const std::string& address, int port, Socket& socket, int& boundPort,
            std::string& error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool ipv6 = address.find(':') != std::string::npos;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
      return error = address + " is not an IP address", false;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
      return error = address + " is not an IP address", false;
    length = sizeof *a;
  }
  const int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // SO_REUSEADDR lets a restarted panel take its port at once; no SO_REUSEPORT, so a second panel
  // on a port in use fails instead of taking half the requests.
  if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (ipv6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s, 128) != 0) {
    error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (s >= 0) close(s);
    return false;
  }
  getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length);
  boundPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  socket = static_cast<Socket>(s);
  return true;
}

void DisableDelay(Socket socket) {
  const int on = 1;
  setsockopt(Descriptor(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void ShutDown(Socket socket) { shutdown(Descriptor(socket), SHUT_RDWR); }

void SendLastWords(Socket socket, const std::string& bytes) {
  (void)send(Descriptor(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(Descriptor(socket), SHUT_WR);
}

void Close(Socket socket) { close(Descriptor(socket)); }

// The signals go to the one thread in WaitForStopRequest; every other thread blocks them.
void CatchStopRequests() {
  sigemptyset(&gStopSignals);
  sigaddset(&gStopSignals, SIGINT);
  sigaddset(&gStopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &gStopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void WaitForStopRequest() {
  int signalNumber = 0;
  sigwait(&gStopSignals, &signalNumber);
}

// The process's own SIGTERM: blocked in every thread, only the waiter's sigwait takes it.
void RequestStop() { kill(getpid(), SIGTERM); }

}  // namespace panel::sys
