// SPDX-License-Identifier: MIT
// loop://: a controller inside the process at the far end of the line, played by a script. Tests
// and fuzz targets install a script to drive the real receive thread and the real transaction
// without a device: what the controller answers to each line it hears, when, and in how many
// pieces. Without a script, every line is answered at once with a bare prompt.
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
  // (then it calls Controller::ClockMoved whenever that clock moves).
  virtual uint32_t Now();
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
  // For a script with its own clock, once it moved: makes what is now due readable and returns
  // once the receive thread has taken all of it (at most about a second when it does not run).
  virtual void ClockMoved() = 0;
  // How many bytes are queued but not yet due.
  virtual size_t Pending() = 0;

 protected:
  ~Controller() = default;
};

// The script a loop:// open plays is given with the open (transport::OpenOptions::loopScript);
// without one, the plain controller answers every line at once with a bare prompt.

}  // namespace kel::transport::loop
