// SPDX-License-Identifier: MIT
// The parts of the session that are the same on every system: the stop request and the hooks the
// signal handling calls.
#include <atomic>
#include <utility>

#include "session.h"

namespace kelctl::session {
namespace {

std::atomic<bool> gCommandStop{false};

std::function<bool()>& InterruptHandler() {
  static std::function<bool()> handler;
  return handler;
}

std::function<void()>& BeforeClose() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void RequestCommandStop() { gCommandStop.store(true); }
void ClearCommandStop() { gCommandStop.store(false); }
bool CommandStopRequested() { return gCommandStop.load(); }

void SetInterruptHandler(std::function<bool()> handler) { InterruptHandler() = std::move(handler); }

bool TakeInterrupt() { return InterruptHandler() && InterruptHandler()(); }

void SetBeforeClose(std::function<void()> hook) { BeforeClose() = std::move(hook); }

void RunBeforeClose() {
  if (BeforeClose()) BeforeClose()();
}

}  // namespace kelctl::session
