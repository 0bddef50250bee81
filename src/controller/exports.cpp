// SPDX-License-Identifier: MIT
// The 44 exports: each holds the default controller's call lock for its run and hands the
// controller's parts to the operation of its layer. The getters read the status without the lock.
#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "controller/controller.h"
#include "device/device.h"
#include "kel900.h"
#include "motor/motor.h"

namespace {

using kel::controller::Call;
using kel::controller::DefaultController;

kel::channel::Channel& Default() { return DefaultController().state.channel; }
kel::motor::MotorTable& Motors() { return DefaultController().state.motors; }
kel::api::LibraryStatus& Status() { return DefaultController().state.channel.status; }

}  // namespace

extern "C" {

// ---- Port
int32_t KEL_API PortOpen(int32_t port) {
  const Call call(DefaultController(), "PortOpen");
  return kel::channel::OpenPort(Default(), port);
}

int32_t KEL_API PortConfigure(int32_t port, int32_t baudRate) {
  const Call call(DefaultController(), "PortConfigure");
  return kel::channel::ConfigurePort(Default(), port, nullptr, baudRate);
}

int32_t KEL_API PortClose(void) {
  const Call call(DefaultController(), "PortClose");
  return kel::channel::ClosePort(Default());
}

int32_t KEL_API KelGetPort(void) {
  const Call call(DefaultController(), "KelGetPort");
  return Default().port.portNumber;
}

int32_t KEL_API KelGetBaudRate(void) {
  const Call call(DefaultController(), "KelGetBaudRate");
  return Default().port.requestedBaud;
}

// ---- Commands
int32_t KEL_API KelCommand(const char* command) {
  const Call call(DefaultController(), "KelCommand");
  if (kel::api::RefuseNestedCall(Status())) return 0;
  return kel::channel::Transact(Default(), command);
}

int32_t KEL_API KelCommandvb(const char* command) {
  const Call call(DefaultController(), "KelCommandvb");
  if (kel::api::RefuseNestedCall(Status())) return 0;
  return kel::channel::Transact(Default(), command);
}

int32_t KEL_API KelChangeBaudRate(int32_t baudRate) {
  const Call call(DefaultController(), "KelChangeBaudRate");
  return kel::channel::ChangeBaudRate(Default(), baudRate);
}

// ---- Status: never waits for a running call
int32_t KEL_API KelGetError(void) { return Status().errorCode; }
const char* KEL_API KelGetErrorMessage(void) { return kel::api::CopyMessage(Status()); }
int32_t KEL_API KelGetErrorMessageVb(char* buffer) {
  kel::api::CopyMessageTo(Status(), buffer);
  return 1;
}
int32_t KEL_API KelGetValue(void) { return Status().lastValue; }
int32_t KEL_API KelGetAnalogValue(void) { return Status().lastAnalogValue; }
int32_t KEL_API KelIntStatusH(void) {
  return kel::api::ReadAndClearLatch(Status().interruptLatchH);
}
int32_t KEL_API KelIntStatusL(void) {
  return kel::api::ReadAndClearLatch(Status().interruptLatchL);
}

// ---- Devices
int32_t KEL_API KelAnalog8(int32_t channel) {
  const Call call(DefaultController(), "KelAnalog8");
  return kel::device::AnalogFixed(Default(), kel::device::kAnalog8, channel);
}
int32_t KEL_API KelAnalog10(int32_t channel) {
  const Call call(DefaultController(), "KelAnalog10");
  return kel::device::AnalogFixed(Default(), kel::device::kAnalog10, channel);
}
int32_t KEL_API KelAnalog12(int32_t channel) {
  const Call call(DefaultController(), "KelAnalog12");
  return kel::device::AnalogFixed(Default(), kel::device::kAnalog12, channel);
}
int32_t KEL_API KelAnalog(int32_t resolution, int32_t channel) {
  const Call call(DefaultController(), "KelAnalog");
  return kel::device::Analog(Default(), resolution, channel);
}
int32_t KEL_API KelResetADC(void) {
  const Call call(DefaultController(), "KelResetADC");
  return kel::device::ResetAdc(Default());
}
int32_t KEL_API KelInitialize485(void) {
  const Call call(DefaultController(), "KelInitialize485");
  return kel::device::Initialize485(Default());
}
int32_t KEL_API KelAddress485(int32_t address, int32_t ic, int32_t broadcast) {
  const Call call(DefaultController(), "KelAddress485");
  return kel::device::Address485(Default(), address, ic, broadcast);
}
int32_t KEL_API IOPortConfigure(int32_t mask) {
  const Call call(DefaultController(), "IOPortConfigure");
  return kel::device::ConfigurePortA(Default(), DefaultController().state.portA, mask);
}
int32_t KEL_API IOPortRead(void) {
  const Call call(DefaultController(), "IOPortRead");
  return kel::device::ReadPortA(Default(), DefaultController().state.portA);
}
int32_t KEL_API IOPortWrite(int32_t value) {
  const Call call(DefaultController(), "IOPortWrite");
  return kel::device::WritePortA(Default(), value);
}

// ---- Motors
int32_t KEL_API MotorCommand(int32_t motor, const char* command) {
  const Call call(DefaultController(), "MotorCommand");
  return kel::motor::Command(Default(), Motors(), motor, command);
}
int32_t KEL_API MotorGetPosition(int32_t motor) {
  const Call call(DefaultController(), "MotorGetPosition");
  return kel::motor::GetPosition(Default(), Motors(), motor);
}
int32_t KEL_API MotorNumberStep(int32_t motor, int32_t steps) {
  const Call call(DefaultController(), "MotorNumberStep");
  return kel::motor::NumberStep(Default(), Motors(), motor, steps);
}
int32_t KEL_API MotorSpeed(int32_t motor, double speed, int32_t divisor, double factor) {
  const Call call(DefaultController(), "MotorSpeed");
  return kel::motor::Speed(Default(), Motors(), motor, speed, divisor, factor);
}
int32_t KEL_API MotorDirection(int32_t motor, int32_t direction) {
  const Call call(DefaultController(), "MotorDirection");
  return kel::motor::Direction(Default(), Motors(), motor, direction);
}
int32_t KEL_API MotorGo(int32_t motor) {
  const Call call(DefaultController(), "MotorGo");
  return kel::motor::Go(Default(), Motors(), motor);
}
int32_t KEL_API MotorJog(int32_t motor) {
  const Call call(DefaultController(), "MotorJog");
  return kel::motor::Jog(Default(), Motors(), motor);
}
int32_t KEL_API MotorPowerOn(int32_t motor) {
  const Call call(DefaultController(), "MotorPowerOn");
  return kel::motor::PowerOn(Default(), Motors(), motor);
}
int32_t KEL_API MotorPowerOff(int32_t motor) {
  const Call call(DefaultController(), "MotorPowerOff");
  return kel::motor::PowerOff(Default(), Motors(), motor);
}
int32_t KEL_API MotorAbort(int32_t motor) {
  const Call call(DefaultController(), "MotorAbort");
  return kel::motor::Abort(Default(), Motors(), motor);
}
int32_t KEL_API MotorStop(int32_t motor) {
  const Call call(DefaultController(), "MotorStop");
  return kel::motor::Abort(Default(), Motors(), motor);
}
int32_t KEL_API MotorTrigger(int32_t enable0, int32_t enable1, int32_t enable2, int32_t enable3) {
  const Call call(DefaultController(), "MotorTrigger");
  return kel::motor::Trigger(Default(), Motors(), enable0, enable1, enable2, enable3);
}
int32_t KEL_API MotorPause(int32_t motor) {
  const Call call(DefaultController(), "MotorPause");
  return kel::motor::Pause(Default(), Motors(), motor);
}
int32_t KEL_API MotorContinue(int32_t motor) {
  const Call call(DefaultController(), "MotorContinue");
  return kel::motor::Continue(Default(), Motors(), motor);
}
int32_t KEL_API MotorGetTrigMask(void) {
  const Call call(DefaultController(), "MotorGetTrigMask");
  return kel::motor::TriggerMask(Motors());
}
int32_t KEL_API MotorInit(void) {
  const Call call(DefaultController(), "MotorInit");
  return kel::motor::Init(Default(), Motors());
}
int32_t KEL_API MotorReset(int32_t motor) {
  const Call call(DefaultController(), "MotorReset");
  return kel::motor::Reset(Default(), Motors(), motor);
}
int32_t KEL_API MotorGetHomeFlag(int32_t motor) {
  const Call call(DefaultController(), "MotorGetHomeFlag");
  return kel::motor::HomeFlag(Default(), Motors(), motor);
}
int32_t KEL_API MotorGetReadyFlag(int32_t motor) {
  const Call call(DefaultController(), "MotorGetReadyFlag");
  return kel::motor::ReadyFlag(Default(), motor);
}

}  // extern "C"
