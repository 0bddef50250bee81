// SPDX-License-Identifier: MIT
// Fuzzes the read paths of the raw TCP kind (a connected socket pair) and the local serial device
// (a pty): arbitrary bytes, NULs and floods included, written in arbitrary pieces and read with
// the kinds' own readQueued in reads of 1 to 80 bytes into the reply sink, as the receive thread
// reads them. Invariants: each read stays within its room; every byte written is read once, in
// order; the sink keeps every byte but the NULs, up to its capacity.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/reply_sink.h"
#include "link/serial_link.h"
#include "transport/kinds.h"
#include "transport/tcp/socket.h"

using namespace kel;

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Path {
  transport::Port port;
  int writer;  // the far end: the socket pair's other socket, or the pty's master
};

// The raw TCP kind's operations over one end of a socket pair.
Path RawTcpPath() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  (void)fcntl(ends[0], F_SETFL, O_NONBLOCK);
  static transport::tcp::Socket socket{ends[0], -1, -1, {0, 0}, {false}};
  return Path{transport::Port{&transport::kRawTcp, &socket, ends[0]}, ends[1]};
}

// The serial device kind, opened as the library opens it, on a pty's slave.
Path SerialPath() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  transport::Port port{nullptr, nullptr, transport::kInvalidPort};
  const transport::LineSettings line{9600, 8, 0, 0, false, false, false};
  transport::PortName name{};
  name.text = ptsname(master);
  name.kind = transport::PortKind::SerialDevice;
  if (!transport::kSerialDevice.open(port, 1, name, line, {1, 100}, {})) std::abort();
  port.kind = &transport::kSerialDevice;
  return Path{port, master};
}

Path& PathOf(bool serial) {
  static Path raw = RawTcpPath();
  static Path device = SerialPath();
  return serial ? device : raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Path& path = PathOf((in.Next() & 1) != 0);
  link::SerialLink record{};
  link::ReplySink sink;
  sink.BeginTransaction();
  record.replySink = &sink;

  std::string written, read, kept;
  // Up to 1 KiB in pieces of 1 to 256 bytes; each piece is read back before the next is written,
  // so neither side's queue can fill.
  const size_t total = (static_cast<size_t>(in.Next()) << 2) + in.Next() % 4;
  while (written.size() < total) {
    std::string piece(in.Next() % 256 + 1, '\0');
    for (char& c : piece) c = static_cast<char>(in.Next());
    if (write(path.writer, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
      std::abort();
    written += piece;
    for (int idle = 0; read.size() < written.size() && idle < 1000;) {
      uint8_t chunk[80 + 8];
      std::memset(chunk, 0xA5, sizeof chunk);
      const uint32_t most = in.Next() % 80 + 1;
      bool pended = false;
      const uint32_t n = path.port.kind->readQueued(path.port, chunk, most, &pended);
      if (n > most || chunk[most] != 0xA5) std::abort();
      if (n == 0) {
        ++idle;  // a pty hands the bytes on a moment after the write
        usleep(10);
        continue;
      }
      read.append(reinterpret_cast<const char*>(chunk), n);
      link::AppendToReplySink(record, chunk, n);
      for (uint32_t i = 0; i < n; ++i) {
        if (chunk[i] != 0) kept += static_cast<char>(chunk[i]);
      }
    }
    if (read != written) std::abort();
  }
  char text[link::kReplyCapacity + 1];
  sink.CopyReceived(text, sizeof text);
  const size_t stored = std::strlen(text);
  const size_t expected = kept.size() < link::kReplyCapacity ? kept.size() : link::kReplyCapacity;
  if (stored != expected || kept.compare(0, stored, text) != 0) std::abort();
  return 0;
}
