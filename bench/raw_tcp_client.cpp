// SPDX-License-Identifier: MIT
// The reference client through ser2net: a TCP connection (TCP_NODELAY) to a raw "tcp" accepter,
// then "PRA\r" and a poll() for the prompt, round after round.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bench_figures.h"
#include "raw_roundtrip.h"

namespace {

// HOST:PORT with a numeric IPv4 host, e.g. 127.0.0.1:7001.
int ConnectTcp(const std::string& target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  const int port = bench::ParseCount(target.c_str() + colon + 1);
  if (port < 1 || port > 65535) return -1;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::RoundTripOptions options = bench::ParseRoundTripOptions(argc, argv, "raw_tcp", true);
  const int fd = ConnectTcp(options.target);
  if (fd < 0) {
    std::perror(options.target.c_str());
    return 1;
  }
  const int result = bench::MeasureRoundTrips(options, [fd] { return bench::RawRoundTrip(fd); });
  close(fd);
  return result;
}
