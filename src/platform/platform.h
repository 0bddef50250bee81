// The one seam between kel900 and the operating system. Everything above it is portable; the build
// picks platform/posix or platform/win32 to implement it. Each operation says which thread calls it,
// whether it blocks, and what it returns.
#pragma once
#include <cstdint>

namespace kel::platform {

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

// ---- Port: caller's thread -------------------------------------------------------------------

// Opens COM port `portNumber` exclusively (a second opener fails) for asynchronous I/O.
// Does not block. kInvalidPort when the port is absent, in use or not accessible; the device's name
// and the system's reason then go to the debug output.
PortHandle OpenPort(int32_t portNumber);

// The longest a write may take: msPerByte for each byte plus constantMs.
struct WriteBound {
  uint32_t msPerByte;
  uint32_t constantMs;
};

// Right after OpenPort: arms the received-character event, sizes the driver queues (4096 bytes each
// way), discards anything queued and sets the time-outs (writes end within `write`).
// Results are ignored by the caller.
void PreparePort(PortHandle port, WriteBound write);

// Applies the line settings, keeping every setting not named here as the port reports it.
// DTR and RTS are held on unless a hardware handshake owns them. True when the port accepted them.
bool ApplyLineSettings(PortHandle port, const LineSettings& line);

// Changes only the speed of the open port and the write bound that goes with it; every other line
// setting stays. Failures are ignored.
void ChangePortSpeed(PortHandle port, int32_t baudRate, WriteBound write);

void RaiseDtr(PortHandle port);  // failures ignored (a pty has no modem lines)
void DropDtr(PortHandle port);
// Abandons pending reads and writes and empties both driver queues.
void PurgePort(PortHandle port);
// Closes the port; the handle is invalid afterwards.
void ClosePort(PortHandle port);
// In a process that did not open the port (a forked child): closes only this process's copies of
// the port's descriptors. Touches neither the device's state nor the opener's receive thread.
void ForgetPort(PortHandle port);

// Writes `length` bytes. Blocks until they are written or the write bound passes.
enum class WriteOutcome { FailedToStart, CompletedAtOnce, Pended };
// `written` receives the bytes that went out (meaningful for Pended; all of them for CompletedAtOnce).
WriteOutcome WritePort(PortHandle port, const uint8_t* data, int32_t length, int32_t* written);

// ---- Receive side: the receive thread -----------------------------------------------------------

// The thread's own start-up resource (an event on Windows). False when it cannot be created.
bool CreateReceiverEvent();
void CloseReceiverEvent();

// Arms the received-character event for the thread's waits. False ends the thread.
bool ArmReceiveEvents(PortHandle port);

// Blocks until characters have been received (Received) or WakeReceiver was called (Woken). A wait that
// begins after WakeReceiver ends at once. Spurious Woken results are allowed: the caller re-tests its
// flag. A port whose device has gone away never reports Received again and does not spin.
enum class WaitOutcome { Received, Woken };
WaitOutcome WaitForReceivedOrWake(PortHandle port);

// Caller's thread (closing): ends a pending WaitForReceivedOrWake, and any that begins afterwards.
void WakeReceiver(PortHandle port);

// Reads at most `most` of the bytes already received, without asking first how many there are;
// never waits for bytes that have not arrived. Returns the count read (0 when nothing is queued;
// fewer than `most` when the queue is now empty). `pended` tells that the read had to be awaited.
uint32_t ReadQueued(PortHandle port, uint8_t* destination, uint32_t most, bool* pended);

// ---- Threads ---------------------------------------------------------------------------------------

using ThreadHandle = uintptr_t;
// Starts `body(argument)` running at once. False when the thread cannot be created.
bool StartThread(void (*body)(void*), void* argument, ThreadHandle* handle);
// Blocks until the thread has ended (also when it ended long ago, or the system ended it at process
// exit), keeping the caller's window messages flowing, then releases the handle.
void AwaitThreadEnd(ThreadHandle handle);

// ---- Time --------------------------------------------------------------------------------------------

// The 32-bit millisecond tick; wraps every 49.7 days.
uint32_t TickCount();
// Sleeps the caller's thread; dispatches no messages.
void SleepMilliseconds(uint32_t ms);
// Sleeps the caller's thread until TickCount() reaches `tick` (wrap-safe; at once when it has),
// waking as close after that instant as the system allows; dispatches no messages.
void SleepUntilTick(uint32_t tick);

// ---- Process -------------------------------------------------------------------------------------

// The calling process's id: a forked child's differs from the opener's.
uint32_t CurrentProcessId();

// ---- Reply signal: set by the receive thread, awaited by the caller's thread ---------------------

// Caller's thread, before a command is sent: the signal is lowered.
void LowerReplySignal();
// Receive thread, after it stored replyComplete = 1: wakes the waiter without holding a lock the
// waiter needs. The signal stays raised.
void RaiseReplySignal();
// Caller's thread: blocks until the signal is raised, a window message arrives, or `ms` pass.
void AwaitReplySignal(uint32_t ms);
// Caller's thread: dispatches every window message waiting for the thread; never waits for one.
void PumpMessages();

// ---- Diagnostics -----------------------------------------------------------------------------------

// Writes `text` to the debug output (on POSIX: stderr, when KEL900_DEBUG is set, not empty and not 0).
void DebugOutput(const char* text);
// Blocks until the user dismisses it (where there is a user).
void ShowMessageBox(const char* text, const char* caption);

}  // namespace kel::platform
