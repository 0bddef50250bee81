// SPDX-License-Identifier: MIT
/**
 * @file
 * kel900/controller.hpp - an optional header-only C++ owner of a kel900/controller.h handle.
 *
 * kel900::Controller opens in its constructor and closes in its destructor; it can be moved, not
 * copied. It throws nothing: the open's result is result(), and every member returns the result
 * code of the C function it calls (KEL_OK on success). handle() gives the C handle for the
 * functions not wrapped here.
 *
 * @since 0.2.0
 */
#ifndef KEL900_CONTROLLER_HPP
#define KEL900_CONTROLLER_HPP

#include <cstdint>
#include <utility>

#include "kel900/controller.h"

/** The C++ namespace of kel900's optional header-only classes. */
namespace kel900 {

/** Owns one controller handle: opened by the constructor, closed by the destructor. */
class Controller {
 public:
  /** Opens `name` at `baudRate` (kel_open); see result() for how it went. */
  Controller(const char *name, int32_t baudRate) noexcept
      : result_(kel_open(name, baudRate, &handle_)) {}
  ~Controller() { close(); }
  /** Takes `other`'s handle; `other` is then closed. */
  Controller(Controller &&other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), result_(other.result_) {}
  /** Closes this controller and takes `other`'s handle. */
  Controller &operator=(Controller &&other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
      result_ = other.result_;
    }
    return *this;
  }
  Controller(const Controller &) = delete;
  Controller &operator=(const Controller &) = delete;

  /** True while the controller is open. */
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  /** kel_open's result. */
  int32_t result() const noexcept { return result_; }
  /** The C handle (nullptr when the open failed or after close). */
  kel_controller *handle() const noexcept { return handle_; }
  /** Closes now (kel_close); the destructor then does nothing. */
  int32_t close() noexcept {
    return handle_ != nullptr ? kel_close(std::exchange(handle_, nullptr)) : KEL_OK;
  }

  /** The text of the last result (kel_message). */
  const char *message() const noexcept { return kel_message(handle_); }
  /**@{*/
  /** kel_command, kel_query, kel_change_baud_rate, kel_analog, kel_port_a_configure,
   * kel_port_a_read, kel_port_a_write, kel_motor_init, kel_motor_command, kel_motor_position and
   * kel_motor_stop on this controller. */
  int32_t command(const char *text, int32_t *value = nullptr) noexcept {
    return kel_command(handle_, text, value);
  }
  int32_t query(const char *text, int32_t &value) noexcept {
    return kel_query(handle_, text, &value);
  }
  int32_t changeBaudRate(int32_t baudRate) noexcept {
    return kel_change_baud_rate(handle_, baudRate);
  }
  int32_t analog(int32_t resolution, int32_t channel, int32_t &reading) noexcept {
    return kel_analog(handle_, resolution, channel, &reading);
  }
  int32_t portAConfigure(int32_t mask) noexcept { return kel_port_a_configure(handle_, mask); }
  int32_t portARead(int32_t &value) noexcept { return kel_port_a_read(handle_, &value); }
  int32_t portAWrite(int32_t value) noexcept { return kel_port_a_write(handle_, value); }
  int32_t motorInit() noexcept { return kel_motor_init(handle_); }
  int32_t motorCommand(int32_t motor, const char *text) noexcept {
    return kel_motor_command(handle_, motor, text);
  }
  int32_t motorPosition(int32_t motor, int32_t &position) noexcept {
    return kel_motor_position(handle_, motor, &position);
  }
  int32_t motorStop(int32_t motor) noexcept { return kel_motor_stop(handle_, motor); }
  /**@}*/

 private:
  kel_controller *handle_ = nullptr;
  int32_t result_;
};

}  // namespace kel900

#endif /* KEL900_CONTROLLER_HPP */
