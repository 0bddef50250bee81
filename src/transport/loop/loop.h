// SPDX-License-Identifier: MIT
// loop://: a controller inside the process at the far end of the line, played by a script. Tests
// and fuzz targets install a script to drive the real link and the real transaction without a
// device: what the controller answers to each line it hears, when, and in how many pieces. Without
// a script, every line is answered at once with a bare prompt. Like the other kinds of its system,
// the port lets a transaction's caller read its own answers where its waits can (POSIX: they need
// not wake for window messages); the receive thread alone reads it on Windows, or when a test asks
// for that path.
#pragma once
#include <cstdint>
#include <string>

namespace kel::transport::loop {

class Controller;

// What the controller does; called on the thread that writes (the lines) or from the controller's
// own clock. Everything a script sends goes through the Controller it is handed.
class Script {
 public:
  virtual ~Script() = default;
  // A line arrived: its text up to the CR that ended it (LFs left out), at tick `now`.
  virtual void Heard(const std::string& line, uint32_t now, Controller& controller) = 0;
  // The controller's clock in milliseconds: the platform's tick unless the script keeps its own
  // (then it calls Controller::ClockMoved whenever that clock moves, and says so below).
  virtual uint32_t Now();
  // True for a script whose clock moves only with the library's tick reads: a caller waiting for
  // bytes then looks again at once rather than sleeping on the platform's clock.
  virtual bool KeepsOwnClock();
  // The port opened: `controller` serves it until Closed.
  virtual void Opened(Controller& controller);
  virtual void Closed();
};

// The open loop port as its script sees it.
class Controller {
 public:
  // Queues `bytes` to become readable at tick `due`, in `pieces` parts (at least one) `gapMs`
  // apart, the first at `due`. What is queued is received in the order of its due ticks; bytes due
  // at the same tick in the order they were queued.
  virtual void Send(const std::string& bytes, uint32_t due, int pieces = 1, uint32_t gapMs = 0) = 0;
  // For a script with its own clock, once it moved: makes what is now due readable and, while the
  // receive thread reads the port, returns once it has taken all of it (at most about a second
  // when it does not run).
  virtual void ClockMoved() = 0;
  // How many bytes are queued but not yet due.
  virtual size_t Pending() = 0;
  // How many bytes are due but not yet read.
  virtual size_t Readable() = 0;

 protected:
  ~Controller() = default;
};

// The script a loop:// open plays is given with the open (transport::OpenOptions::loopScript);
// without one, the plain controller answers every line at once with a bare prompt. Which thread
// reads the port is the open's too (OpenOptions::loopReceiverOnly).

}  // namespace kel::transport::loop
