// SPDX-License-Identifier: MIT
// The transport: what carries the link's bytes. A kind is a record of operations (the local serial
// device, raw TCP, RFC 2217), chosen at open from the port's name; an open port is that record plus
// the kind's own state. The link drives every kind alike. Each operation says which thread calls
// it, whether it blocks, and what it returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "transport/port_name.h"

namespace kel::transport {

// The connection id: the open port's handle as a signed 32-bit value. kInvalidPort means none.
using PortHandle = int32_t;
constexpr PortHandle kInvalidPort = -1;

struct LineSettings {
  int32_t baudRate;
  uint8_t byteSize;
  uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits;  // 0 = one stop bit
  bool dsrDtrFlow;
  bool ctsRtsFlow;
  bool xonXoffFlow;
};

// The longest a write may take: msPerByte for each byte plus constantMs.
struct WriteBound {
  uint32_t msPerByte;
  uint32_t constantMs;
};

enum class WriteOutcome { FailedToStart, CompletedAtOnce, Pended };
enum class WaitOutcome { Received, Woken, TimedOut };

struct Kind;
namespace loop {
class Script;
}

// What an open is given besides the port's name and line settings. The member values are the
// defaults.
struct OpenOptions {
  // The script a loop:// port plays (not owned: it must outlive the port); nullptr for the plain
  // controller that answers every line at once with a bare prompt.
  loop::Script* loopScript = nullptr;
  // loop://: the receive thread alone reads the port (its path on Windows), also where the
  // caller could read its own answers.
  bool loopReceiverOnly = false;
};

struct Port {
  const Kind* kind;  // the operations of the kind chosen at open; nullptr while closed
  void* state;       // that kind's record of the open port
  PortHandle id;     // the connection id (the device handle or the socket)
  // The tick (platform::TickCount) from which the port counts as open: the open's pause counts
  // from it.
  uint32_t openedAt = 0;
};

// How a kind's received bytes are read. HandedOver: the caller's thread may read the port while the
// receive thread stands aside (the link hands the port between the threads, so only one reads at a
// time), which needs nudge and awaitReceived. ReceiverOnly: the receive thread reads throughout and
// the caller awaits the reply signal (loop:// on Windows).
enum class ReadModel { ReceiverOnly, HandedOver };

// Filled with designated fields. Every kind has the operations marked "Required"; an optional one
// a kind has nothing to do for stays empty (nullptr), and the link then skips it.
struct Kind {
  // Caller's thread. Opens `address` exclusively (a second opener fails), prepares it (queues, a
  // purge, the write bound) and applies the line settings, with DTR and RTS held on unless a
  // handshake owns them. Blocks only for a network kind's connect and acknowledgements, each within
  // a bound. Sets port.openedAt: when the port was ready, or for a network kind when the connection
  // was made (the wait for the server's verdict or answers that follows overlaps the open's pause).
  // False when any step fails: nothing stays open, the reason is in the debug output. Required.
  bool (*open)(Port& port, int32_t portNumber, const PortName& name, const LineSettings& line,
               WriteBound write, const OpenOptions& options) = nullptr;
  // Optional. Caller's thread. Changes only the speed, and the write bound with it. Failures are
  // not reported; a network peer that will not apply the rate loses the connection (the port then
  // behaves as an unplugged device).
  void (*changeRate)(Port& port, int32_t baudRate, WriteBound write) = nullptr;
  // Optional. Caller's thread. Failures are ignored (a pty has no modem lines).
  void (*raiseDtr)(Port& port) = nullptr;
  void (*dropDtr)(Port& port) = nullptr;
  // Optional. Caller's thread. Abandons pending reads and writes and empties both queues, where it
  // can.
  void (*purge)(Port& port) = nullptr;
  // Required. Caller's thread, once the receive thread has ended. Releases everything; the port is
  // closed.
  void (*close)(Port& port) = nullptr;
  // Optional (a kind with no descriptors of its own leaves its copy alone). Caller's thread, in a
  // process that did not open the port (a forked child): closes only this process's copies of its
  // descriptors, touching neither the device nor the opener's receiver.
  void (*forget)(Port& port) = nullptr;
  // Required. Caller's thread. Writes `length` bytes; blocks until they are out or the write bound
  // passes.
  // `written` receives the bytes that went out (all of them for CompletedAtOnce).
  WriteOutcome (*write)(Port& port, const uint8_t* data, int32_t length,
                        int32_t* written) = nullptr;

  // Optional. Receive thread, at its start: its own resources (an event on Windows). False ends the
  // thread with the link's message box.
  bool (*createReceiverEvent)(Port& port) = nullptr;
  // Optional. Receive thread, at its start: arms the received-character event. False ends the
  // thread.
  bool (*armReceiver)(Port& port) = nullptr;
  // Optional. Receive thread, as it ends (only after createReceiverEvent succeeded, or when the
  // kind has none).
  void (*closeReceiverEvent)(Port& port) = nullptr;
  // Required. Receive thread. Blocks until bytes have been received (Received) or wake or nudge was
  // called
  // (Woken); a wait that begins after a wake ends at once. Where the kind has nudge, a Woken result
  // may take the wake back (it lowers the one wake-up both share), so the receive thread tests its
  // flags after every Woken result. Spurious Woken results are allowed. A port whose peer has gone
  // away never reports Received again and does not spin.
  WaitOutcome (*waitForReceivedOrWake)(Port& port) = nullptr;
  // Required. Caller's thread (closing): ends a pending waitForReceivedOrWake, and any that begins
  // afterwards.
  void (*wake)(Port& port) = nullptr;

  // Which thread reads the port; HandedOver needs the next two.
  ReadModel readModel = ReadModel::ReceiverOnly;
  // HandedOver only. Caller's thread: ends a pending waitForReceivedOrWake (or the next to begin)
  // with Woken, so that the receive thread looks at its flags; the Woken result takes the nudge
  // back.
  void (*nudge)(Port& port) = nullptr;
  // HandedOver only. Caller's thread, while it reads the port: blocks until bytes have been
  // received (Received) or `ms` pass (TimedOut); wake and nudge do not end it. On Windows a window
  // message that is news to the thread's queue ends it too (Woken: the reply wait pumps). Spurious
  // Woken results are allowed. A port whose peer has gone away never reports Received again: the
  // wait sleeps out its time.
  WaitOutcome (*awaitReceived)(Port& port, uint32_t ms) = nullptr;

  // Required. Whichever thread reads the port (one at a time). Reads at most `most` of the bytes
  // already
  // received, without asking first how many there are; never waits for bytes that have not arrived.
  // Returns the count read (0 when nothing is queued; fewer than `most` when the queue is now
  // empty, or when a long run of protocol bytes carried too little data, which leaves the next wait
  // returning at once). Never writes past destination[most). `pended` tells that the read had to be
  // awaited.
  uint32_t (*readQueued)(Port& port, uint8_t* destination, uint32_t most, bool* pended) = nullptr;
};

constexpr size_t kPortTextSize = 512;

// The name COM `portNumber` stands for: KEL900_COM<n> (a device path, socket://host:port,
// rfc2217://host:port or loop://), or unset the system's own name for COM n. False, with the reason
// in the debug output, when there is none.
bool ResolvePortText(int32_t portNumber, char* text, size_t size);
// A name the application gave: "COM<n>" (any case) stands for what ResolvePortText gives for n and
// sets `*portNumber` to n; any other text is the name itself (`*portNumber` set to 0). False when
// it names nothing or is too long.
bool ResolveGivenName(const char* given, char* text, size_t size, int32_t* portNumber);
// n when `given` is "COM<n>" (any case), else 0.
int32_t ComNumberIn(const char* given);

// Caller's thread. Opens the port `text` names with the kind the name asks for (`portNumber` is
// the COM number messages give, 0 for none). False when the name is malformed or the kind's open
// fails (the reason is in the debug output); `port` is then closed.
bool Open(Port& port, int32_t portNumber, const char* text, const LineSettings& line,
          WriteBound write, const OpenOptions& options);

// Process-wide: each local device or network address is held by one link of the process at a
// time (loop:// never conflicts: every open is its own controller). False when `text` is held.
bool ClaimPortName(const char* text);
void ReleasePortName(const char* text);

}  // namespace kel::transport
