// SPDX-License-Identifier: MIT
// Fuzzes what an RFC 2217 server may send: a telnet stream, arriving in arbitrary pieces, through
// libtelnet and the port's event handling into reads of every size from 1 to 80 bytes, as the
// receive thread makes them. The first input byte picks how the rest is read:
// - even: a list of telnet elements (data, negotiations, commands, subnegotiations, a COMPRESS2
//   marker) encoded here, so the data the reads must deliver is known exactly: every data byte
//   once, in order, 255 undoubled, nothing from a subnegotiation, nothing after the marker;
// - odd: raw bytes, whose reads in small pieces must deliver what one large read delivers.
// Under ASan, no copy may go past its room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "transport/tcp/telnet_session.h"

using namespace kel::transport;

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kCompress2 = 86;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Done() const { return at_ >= size_; }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void AppendEscaped(std::string& stream, uint8_t byte) {
  stream += static_cast<char>(byte);
  if (byte == kIac) stream += static_cast<char>(kIac);
}

// The stream in arrivals: the source hands out bytes of the current arrival only, then reports
// nothing queued until the next one comes; the end of stream after the last.
struct Arrivals {
  const std::string* stream;
  size_t at;
  size_t arrivalEnd;
};

int32_t FromArrivals(void* context, uint8_t* into, uint32_t most) {
  auto& arrivals = *static_cast<Arrivals*>(context);
  if (arrivals.at >= arrivals.stream->size()) return -1;
  const size_t left = arrivals.arrivalEnd - arrivals.at;
  const size_t count = left < most ? left : most;
  std::memcpy(into, arrivals.stream->data() + arrivals.at, count);
  arrivals.at += count;
  return static_cast<int32_t>(count);
}

// Reads the whole stream: arrival sizes and read sizes (1..80) from `sizes`, the answers the
// session queues taken now and then as a sender would.
std::string ReadAll(const std::string& stream, Input* sizes, bool* broken) {
  auto session = std::make_unique<tcp::TelnetSession>();
  if (!tcp::StartSession(*session)) std::abort();
  session->opening = false;
  Arrivals arrivals{&stream, 0, 0};
  std::string delivered;
  uint8_t chunk[80];
  bool ended = false;
  while (!ended && session->protocolError == nullptr) {
    if (arrivals.at == arrivals.arrivalEnd) {
      const size_t size = sizes != nullptr ? sizes->Next() % 200 + 1 : stream.size() + 1;
      arrivals.arrivalEnd = arrivals.at + size < stream.size() ? arrivals.at + size : stream.size();
    }
    const uint32_t most = sizes != nullptr ? sizes->Next() % 80 + 1 : 80;
    const uint32_t n = tcp::ReadData(*session, chunk, most, FromArrivals, &arrivals, &ended);
    if (n > most) std::abort();
    delivered.append(reinterpret_cast<const char*>(chunk), n);
    if (session->heldCount > tcp::kHeldCapacity) std::abort();
    uint8_t outgoing[tcp::kOutgoingCapacity];
    const size_t queued = tcp::PeekOutgoing(*session, outgoing, sizeof outgoing);
    if (sizes == nullptr || sizes->Next() % 4 == 0) tcp::ConsumeOutgoing(*session, queued);
  }
  *broken = session->protocolError != nullptr;
  tcp::EndSession(*session);
  return delivered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool structured = (in.Next() & 1) == 0;
  if (!structured) {
    const std::string stream = in.Rest();
    Input sizes(data, size);  // the stream's own bytes choose the pieces
    bool brokenInPieces = false, brokenWhole = false;
    const std::string inPieces = ReadAll(stream, &sizes, &brokenInPieces);
    const std::string whole = ReadAll(stream, nullptr, &brokenWhole);
    if (inPieces != whole || brokenInPieces != brokenWhole) std::abort();
    return 0;
  }

  std::string stream, expected;
  bool compressed = false;
  while (!in.Done() && !compressed) {
    const uint8_t element = in.Next();
    switch (element % 5) {
      case 0: {  // data
        const int count = in.Next() % 64 + 1;
        for (int i = 0; i < count; ++i) {
          const uint8_t byte = in.Next();
          AppendEscaped(stream, byte);
          expected += static_cast<char>(byte);
        }
        break;
      }
      case 1:  // WILL, WONT, DO or DONT
        stream += static_cast<char>(kIac);
        stream += static_cast<char>(251 + in.Next() % 4);
        stream += static_cast<char>(in.Next() % 255);
        break;
      case 2:  // NOP, data mark, break, ... go ahead
        stream += static_cast<char>(kIac);
        stream += static_cast<char>(241 + in.Next() % 9);
        break;
      case 3: {  // a subnegotiation (COMPRESS2's starts the compressed stream: case 4)
        uint8_t option = in.Next() % 255;
        if (option == kCompress2) option = 44;
        stream += static_cast<char>(kIac);
        stream += static_cast<char>(kSb);
        stream += static_cast<char>(option);
        const int count = in.Next() % 16;
        for (int i = 0; i < count; ++i) AppendEscaped(stream, in.Next());
        stream += static_cast<char>(kIac);
        stream += static_cast<char>(kSe);
        break;
      }
      default: {  // the marker, then what would be a zlib stream: nothing of it is data
        const char marker[] = {static_cast<char>(kIac), static_cast<char>(kSb),
                               static_cast<char>(kCompress2), static_cast<char>(kIac),
                               static_cast<char>(kSe)};
        stream.append(marker, sizeof marker);
        stream += in.Rest();
        compressed = true;
        break;
      }
    }
  }
  Input sizes(data, size);
  bool broken = false;
  const std::string delivered = ReadAll(stream, &sizes, &broken);
  if (delivered != expected || broken != compressed) std::abort();
  return 0;
}
