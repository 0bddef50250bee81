// SPDX-License-Identifier: MIT
// IOPortConfigure, IOPortRead, IOPortWrite: port A as the application's digital port.
#include "device/port_a.h"

#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "device/device.h"

namespace kel::device {

namespace {

// A failed transaction, time-out or controller error alike, is reported as one communication error.
int32_t CommunicationFailure(channel::Channel& ch) {
  api::StoreError(ch.status, api::Failure::Communication);
  return -1;
}

}  // namespace

int32_t ConfigurePortA(channel::Channel& ch, PortAState& portA, int32_t mask) {
  if (api::RefuseNestedCall(ch.status)) return -1;
  if (!channel::EverConfiguredOrRefuse(ch)) return -1;
  // Stored first: the mask applies to later reads even when the controller refuses it.
  portA.directionMask = mask;
  if (channel::SendWithNumber(ch, "PCA", mask) == 0) return CommunicationFailure(ch);
  return 1;
}

int32_t ReadPortA(channel::Channel& ch, const PortAState& portA) {
  if (api::RefuseNestedCall(ch.status)) return -1;
  if (!channel::EverConfiguredOrRefuse(ch)) return -1;
  const channel::Reading reading = channel::ReadWith(ch, "PRA");
  if (!reading.ok) return CommunicationFailure(ch);
  return reading.value & ~portA.directionMask;
}

int32_t WritePortA(channel::Channel& ch, int32_t value) {
  if (api::RefuseNestedCall(ch.status)) return -1;
  if (!channel::EverConfiguredOrRefuse(ch)) return -1;
  if (channel::SendWithNumber(ch, "PWA", value) == 0) return CommunicationFailure(ch);
  return 1;
}

}  // namespace kel::device
