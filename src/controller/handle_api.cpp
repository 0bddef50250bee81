// SPDX-License-Identifier: MIT
// The context API: each function takes its handle's call lock and runs the operation of its layer
// on the handle's own controller, turning the outcome into a result code.
#include <new>

#include "api/status.h"
#include "channel/command.h"
#include "channel/port_settings.h"
#include "controller/handle.h"
#include "transport/transport.h"
#include "device/device.h"
#include "motor/motor.h"

namespace kel::controller {
namespace {

channel::Channel& ChannelOf(kel_controller* handle) { return handle->controller.state.channel; }
motor::MotorTable& MotorsOf(kel_controller* handle) { return handle->controller.state.motors; }

// The result of an operation that reported `succeeded`, from the status it left.
int32_t ResultOf(kel_controller* handle, bool succeeded) {
  if (succeeded) return KEL_OK;
  const int32_t code = ChannelOf(handle).status.errorCode;
  return code >= 0 ? KEL_FAILED(code) : KEL_E_REFUSED;
}

// For the operations that return 1 or 0.
int32_t FromFlag(kel_controller* handle, int32_t result) { return ResultOf(handle, result == 1); }

// For the operations that return a value, or -1 with a status code: a value of -1 with the status
// clear is a value.
int32_t FromValue(kel_controller* handle, int32_t result, int32_t* value) {
  if (result == -1 && ChannelOf(handle).status.errorCode >= 0) return ResultOf(handle, false);
  if (value != nullptr) *value = result;
  return KEL_OK;
}

}  // namespace

int32_t OpenHandle(const char* name, int32_t baudRate, const transport::OpenOptions& options,
                   kel_controller** handle) {
  if (handle == nullptr) return KEL_E_ARGUMENT;
  *handle = nullptr;
  if (name == nullptr) return KEL_E_ARGUMENT;
  auto* opened = new (std::nothrow) kel_controller;
  if (opened == nullptr) return KEL_E_CANNOT_OPEN;
  int32_t result;
  {
    const Call call(opened->controller, "kel_open");
    channel::Channel& ch = opened->controller.state.channel;
    ch.link.options = options;
    // COM n opened by name traces and reports as COM n; other names as port 0.
    result =
        FromFlag(opened, channel::ConfigurePort(ch, transport::ComNumberIn(name), name, baudRate));
  }
  if (result != KEL_OK) {
    link::CloseTrace(opened->controller.state.channel.trace);
    delete opened;
    return result;
  }
  *handle = opened;
  return KEL_OK;
}

}  // namespace kel::controller

using kel::controller::Call;
using kel::controller::ChannelOf;
using kel::controller::FromFlag;
using kel::controller::FromValue;
using kel::controller::MotorsOf;
using kel::controller::ResultOf;

// Every function but kel_open: a NULL handle is an argument refused.
#define KEL_HANDLE_CALL(handle, name)             \
  if ((handle) == nullptr) return KEL_E_ARGUMENT; \
  const Call call((handle)->controller, name)

extern "C" {

int32_t KEL_API kel_open(const char* name, int32_t baudRate, kel_controller** controller) {
  return kel::controller::OpenHandle(name, baudRate, {}, controller);
}

int32_t KEL_API kel_close(kel_controller* controller) {
  if (controller == nullptr) return KEL_E_ARGUMENT;
  {
    const Call call(controller->controller, "kel_close");
    kel::channel::Channel& ch = ChannelOf(controller);
    if (kel::link::LinkOpen(ch.link)) kel::channel::ClosePort(ch);
    kel::link::CloseTrace(ch.trace);
  }
  delete controller;
  return KEL_OK;
}

const char* KEL_API kel_message(kel_controller* controller) {
  if (controller == nullptr) return "";
  return kel::api::CopyMessage(ChannelOf(controller).status);
}

int32_t KEL_API kel_error(kel_controller* controller) {
  if (controller == nullptr) return KEL_STATUS_CODE(KEL_E_ARGUMENT);
  return ChannelOf(controller).status.errorCode;
}

int32_t KEL_API kel_values(kel_controller* controller, int32_t* value, int32_t* analogValue) {
  if (controller == nullptr) return KEL_E_ARGUMENT;
  const kel::api::LibraryStatus& status = ChannelOf(controller).status;
  if (value != nullptr) *value = status.lastValue;
  if (analogValue != nullptr) *analogValue = status.lastAnalogValue;
  return KEL_OK;
}

int32_t KEL_API kel_interrupt_status(kel_controller* controller, int32_t* high, int32_t* low) {
  if (controller == nullptr) return KEL_E_ARGUMENT;
  kel::api::LibraryStatus& status = ChannelOf(controller).status;
  if (high != nullptr) *high = kel::api::ReadAndClearLatch(status.interruptLatchH);
  if (low != nullptr) *low = kel::api::ReadAndClearLatch(status.interruptLatchL);
  return KEL_OK;
}

int32_t KEL_API kel_command(kel_controller* controller, const char* text, int32_t* value) {
  KEL_HANDLE_CALL(controller, "kel_command");
  if (kel::api::RefuseNestedCall(ChannelOf(controller).status)) return ResultOf(controller, false);
  const kel::channel::Outcome outcome = kel::channel::TransactFor(ChannelOf(controller), text, {});
  if (outcome.result == 1 && outcome.hasValue && value != nullptr) *value = outcome.value;
  return FromFlag(controller, outcome.result);
}

int32_t KEL_API kel_query(kel_controller* controller, const char* text, int32_t* value) {
  KEL_HANDLE_CALL(controller, "kel_query");
  if (kel::api::RefuseNestedCall(ChannelOf(controller).status)) return ResultOf(controller, false);
  const kel::channel::Reading reading = kel::channel::ReadWith(ChannelOf(controller), text);
  if (reading.ok && value != nullptr) *value = reading.value;
  return ResultOf(controller, reading.ok);
}

int32_t KEL_API kel_change_baud_rate(kel_controller* controller, int32_t baudRate) {
  KEL_HANDLE_CALL(controller, "kel_change_baud_rate");
  return FromFlag(controller, kel::channel::ChangeBaudRate(ChannelOf(controller), baudRate));
}

int32_t KEL_API kel_baud_rate(kel_controller* controller, int32_t* baudRate) {
  KEL_HANDLE_CALL(controller, "kel_baud_rate");
  if (baudRate != nullptr) *baudRate = ChannelOf(controller).port.requestedBaud;
  return KEL_OK;
}

int32_t KEL_API kel_analog(kel_controller* controller, int32_t resolution, int32_t channel,
                           int32_t* reading) {
  KEL_HANDLE_CALL(controller, "kel_analog");
  if (resolution != 8 && resolution != 10 && resolution != 12) return KEL_E_REFUSED;
  return FromValue(controller, kel::device::Analog(ChannelOf(controller), resolution, channel),
                   reading);
}

int32_t KEL_API kel_analog_fixed(kel_controller* controller, int32_t resolution, int32_t channel,
                                 int32_t* reading) {
  KEL_HANDLE_CALL(controller, "kel_analog_fixed");
  const kel::device::AnalogFormat* format = resolution == 8    ? &kel::device::kAnalog8
                                            : resolution == 10 ? &kel::device::kAnalog10
                                            : resolution == 12 ? &kel::device::kAnalog12
                                                               : nullptr;
  if (format == nullptr) return KEL_E_REFUSED;
  kel::channel::Channel& ch = ChannelOf(controller);
  const int32_t result = kel::device::AnalogFixed(ch, *format, channel);
  if (reading != nullptr && (result == 1 || ch.status.errorCode == 29))
    *reading = ch.status.lastAnalogValue;
  return FromFlag(controller, result);
}

int32_t KEL_API kel_reset_adc(kel_controller* controller) {
  KEL_HANDLE_CALL(controller, "kel_reset_adc");
  return FromFlag(controller, kel::device::ResetAdc(ChannelOf(controller)));
}

int32_t KEL_API kel_initialize_485(kel_controller* controller) {
  KEL_HANDLE_CALL(controller, "kel_initialize_485");
  return FromFlag(controller, kel::device::Initialize485(ChannelOf(controller)));
}

int32_t KEL_API kel_address_485(kel_controller* controller, int32_t address, int32_t ic,
                                int32_t broadcast) {
  KEL_HANDLE_CALL(controller, "kel_address_485");
  return FromFlag(controller,
                  kel::device::Address485(ChannelOf(controller), address, ic, broadcast));
}

int32_t KEL_API kel_port_a_configure(kel_controller* controller, int32_t mask) {
  KEL_HANDLE_CALL(controller, "kel_port_a_configure");
  return FromFlag(controller, kel::device::ConfigurePortA(
                                  ChannelOf(controller), controller->controller.state.portA, mask));
}

int32_t KEL_API kel_port_a_read(kel_controller* controller, int32_t* value) {
  KEL_HANDLE_CALL(controller, "kel_port_a_read");
  return FromValue(
      controller, kel::device::ReadPortA(ChannelOf(controller), controller->controller.state.portA),
      value);
}

int32_t KEL_API kel_port_a_write(kel_controller* controller, int32_t value) {
  KEL_HANDLE_CALL(controller, "kel_port_a_write");
  return FromFlag(controller, kel::device::WritePortA(ChannelOf(controller), value));
}

int32_t KEL_API kel_motor_init(kel_controller* controller) {
  KEL_HANDLE_CALL(controller, "kel_motor_init");
  return FromFlag(controller, kel::motor::Init(ChannelOf(controller), MotorsOf(controller)));
}

int32_t KEL_API kel_motor_reset(kel_controller* controller, int32_t motor) {
  KEL_HANDLE_CALL(controller, "kel_motor_reset");
  return FromFlag(controller,
                  kel::motor::Reset(ChannelOf(controller), MotorsOf(controller), motor));
}

int32_t KEL_API kel_motor_command(kel_controller* controller, int32_t motor, const char* text) {
  KEL_HANDLE_CALL(controller, "kel_motor_command");
  return FromFlag(controller,
                  kel::motor::Command(ChannelOf(controller), MotorsOf(controller), motor, text));
}

int32_t KEL_API kel_motor_position(kel_controller* controller, int32_t motor, int32_t* position) {
  KEL_HANDLE_CALL(controller, "kel_motor_position");
  kel::channel::Channel& ch = ChannelOf(controller);
  if (!kel::motor::AcceptMotorIndex(ch.status, motor)) return ResultOf(controller, false);
  if (position != nullptr) *position = kel::motor::GetPosition(ch, MotorsOf(controller), motor);
  return KEL_OK;
}

int32_t KEL_API kel_motor_steps(kel_controller* controller, int32_t motor, int32_t steps) {
  KEL_HANDLE_CALL(controller, "kel_motor_steps");
  return FromFlag(controller, kel::motor::NumberStep(ChannelOf(controller), MotorsOf(controller),
                                                     motor, steps));
}

int32_t KEL_API kel_motor_speed(kel_controller* controller, int32_t motor, double speed,
                                int32_t divisor, double factor) {
  KEL_HANDLE_CALL(controller, "kel_motor_speed");
  return FromFlag(controller, kel::motor::Speed(ChannelOf(controller), MotorsOf(controller), motor,
                                                speed, divisor, factor));
}

int32_t KEL_API kel_motor_direction(kel_controller* controller, int32_t motor, int32_t direction) {
  KEL_HANDLE_CALL(controller, "kel_motor_direction");
  return FromFlag(controller, kel::motor::Direction(ChannelOf(controller), MotorsOf(controller),
                                                    motor, direction));
}

int32_t KEL_API kel_motor_go(kel_controller* controller, int32_t motor) {
  KEL_HANDLE_CALL(controller, "kel_motor_go");
  return FromFlag(controller, kel::motor::Go(ChannelOf(controller), MotorsOf(controller), motor));
}

int32_t KEL_API kel_motor_jog(kel_controller* controller, int32_t motor) {
  KEL_HANDLE_CALL(controller, "kel_motor_jog");
  return FromFlag(controller, kel::motor::Jog(ChannelOf(controller), MotorsOf(controller), motor));
}

int32_t KEL_API kel_motor_power(kel_controller* controller, int32_t motor, int32_t on) {
  KEL_HANDLE_CALL(controller, "kel_motor_power");
  kel::channel::Channel& ch = ChannelOf(controller);
  return FromFlag(controller, on != 0 ? kel::motor::PowerOn(ch, MotorsOf(controller), motor)
                                      : kel::motor::PowerOff(ch, MotorsOf(controller), motor));
}

int32_t KEL_API kel_motor_stop(kel_controller* controller, int32_t motor) {
  KEL_HANDLE_CALL(controller, "kel_motor_stop");
  return FromFlag(controller,
                  kel::motor::Abort(ChannelOf(controller), MotorsOf(controller), motor));
}

int32_t KEL_API kel_motor_trigger(kel_controller* controller, int32_t enable0, int32_t enable1,
                                  int32_t enable2, int32_t enable3) {
  KEL_HANDLE_CALL(controller, "kel_motor_trigger");
  return FromFlag(controller, kel::motor::Trigger(ChannelOf(controller), MotorsOf(controller),
                                                  enable0, enable1, enable2, enable3));
}

int32_t KEL_API kel_motor_enable(kel_controller* controller, int32_t motor, int32_t enable) {
  KEL_HANDLE_CALL(controller, "kel_motor_enable");
  kel::channel::Channel& ch = ChannelOf(controller);
  return FromFlag(controller, enable != 0 ? kel::motor::Continue(ch, MotorsOf(controller), motor)
                                          : kel::motor::Pause(ch, MotorsOf(controller), motor));
}

int32_t KEL_API kel_motor_trigger_mask(kel_controller* controller, int32_t* mask) {
  KEL_HANDLE_CALL(controller, "kel_motor_trigger_mask");
  if (mask != nullptr) *mask = kel::motor::TriggerMask(MotorsOf(controller));
  return KEL_OK;
}

int32_t KEL_API kel_motor_home_flag(kel_controller* controller, int32_t motor, int32_t* flag) {
  KEL_HANDLE_CALL(controller, "kel_motor_home_flag");
  const int32_t result = kel::motor::HomeFlag(ChannelOf(controller), MotorsOf(controller), motor);
  if (result == -1) return ResultOf(controller, false);
  if (flag != nullptr) *flag = result;
  return KEL_OK;
}

int32_t KEL_API kel_motor_ready_flag(kel_controller* controller, int32_t motor, int32_t* flag) {
  KEL_HANDLE_CALL(controller, "kel_motor_ready_flag");
  const int32_t result = kel::motor::ReadyFlag(ChannelOf(controller), motor);
  if (result == -1) return ResultOf(controller, false);
  if (flag != nullptr) *flag = result;
  return KEL_OK;
}

}  // extern "C"
