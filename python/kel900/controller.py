# SPDX-License-Identifier: MIT
"""The Controller class: one KEL900-X on one port, each library family as methods."""
from __future__ import annotations

import os
import re
import sys
import threading
import time
from typing import Callable, Optional, Tuple, Union

from . import _library
from .errors import TimeoutError, error_for
from .ports import com_mappings

__all__ = ["Controller", "UNKNOWN_POSITION", "status", "com_number_for", "READ_COMMAND"]

UNKNOWN_POSITION = 2147483647  # the library's recorded position of a motor while it is unknown
READ_COMMAND = re.compile(r"^pr", re.IGNORECASE)  # the controller's read commands: PRA, PRB, ... PRS

# The library keeps one process-wide status and drives one port: a call and the status read after it
# must not interleave with another thread's call.
_call_lock = threading.RLock()
_open_controller: Optional["Controller"] = None

PortName = Union[int, str, "os.PathLike[str]"]


def status() -> Tuple[int, str]:
    """The library's status: (code, message); code -1 means no error."""
    library = _library.load()
    with _call_lock:
        return library.KelGetError(), library.KelGetErrorMessage().decode("ascii", "replace")


def com_number_for(port: PortName) -> int:
    """The COM number the library is to open for `port`.

    A number (or a text of digits) is used as it is. On Windows "COM3" or "\\\\.\\COM3" is COM 3. Any
    other text names the device (a path, or any name the library accepts in KEL900_COM<n>): a
    KEL900_COM<n> that already names it is reused, else the lowest n whose variable is unset is set to
    it in this process's environment, where the library reads it when the port opens.
    """
    if isinstance(port, bool):
        raise TypeError("port must be a COM number or a device path, not a bool")
    if isinstance(port, int):
        return port
    name = os.fspath(port)
    if name.isdigit():
        return int(name)
    if sys.platform == "win32":
        windows_name = re.fullmatch(r"(?:\\\\\.\\)?COM(\d+)", name, re.IGNORECASE)
        if windows_name:
            return int(windows_name.group(1))
    mapped = com_mappings()
    for number, device in sorted(mapped.items()):
        if device == name:
            return number
    number = 1
    while number in mapped or os.environ.get(f"KEL900_COM{number}"):
        number += 1
    os.environ[f"KEL900_COM{number}"] = name  # os.environ also calls putenv: the library sees it
    return number


class Controller:
    """A KEL900-X on one port. Opens the port when constructed; use it as a context manager.

        with kel900.Controller("/dev/ttyUSB0") as kel:     # or Controller(7), Controller(7, baud=19200)
            kel.configure_port_a(0)
            print(kel.read_port_a())

    The library drives one port per process: while one Controller is open, opening another raises
    RuntimeError. Calls are serialised by a lock, so several threads may share one Controller.
    Failures raise the exceptions of kel900.errors; what each method sends and its results are those
    of the library function it names.
    """

    def __init__(self, port: PortName, baud: Optional[int] = None, library: Optional[str] = None):
        self._lib = _library.load(library)
        self._open = False
        self.open(port, baud)

    # ---- internals -----------------------------------------------------------------------------

    def _call(self, name: str, *args, failed: Optional[Callable[[int], bool]] = None,
              describe: str = "", then: Optional[Callable[[], int]] = None) -> int:
        """Calls export `name`; raises from the status when `failed(result)` says it failed. With
        `then`, returns what it reads (a getter) in the same hold of the lock as the call, so that
        another thread's call cannot come between a call and its value."""
        failed = failed or (lambda result: result == 0)
        with _call_lock:
            result = getattr(self._lib, name)(*args)
            if failed(result):
                code = self._lib.KelGetError()
                message = self._lib.KelGetErrorMessage().decode("ascii", "replace")
                if code == -1 and not message:
                    message = "failed without a status code (a controller error the library has no code for)"
                raise error_for(code, message, describe or f"{name}{args!r}".replace(",)", ")"))
            return then() if then is not None else result

    def _reading(self, name: str, *args) -> int:
        return self._call(name, *args, failed=lambda result: result == -1)

    @staticmethod
    def _motor(motor: int) -> int:
        if not isinstance(motor, int) or not 0 <= motor <= 3:
            raise ValueError(f"motor must be 0..3, not {motor!r}")
        return motor

    @staticmethod
    def _text(text: Union[str, bytes], what: str) -> bytes:
        data = text.encode("ascii") if isinstance(text, str) else bytes(text)
        if b"\0" in data:
            raise ValueError(f"{what} must not contain a NUL character: {text!r}")
        return data

    # ---- port management -----------------------------------------------------------------------

    def open(self, port: PortName, baud: Optional[int] = None) -> None:
        """Opens `port` (a COM number or a device path) at `baud`, 9600 when None (PortOpen /
        PortConfigure). Raises PortError (36) when the port cannot be opened."""
        global _open_controller
        with _call_lock:
            if _open_controller is not None and _open_controller is not self:
                raise RuntimeError("another kel900.Controller has the port open; the library drives one "
                                   "port per process: close that one first")
            number = com_number_for(port)
            device = os.environ.get(f"KEL900_COM{number}") or (
                f"COM{number}" if sys.platform == "win32" else f"/dev/ttyS{number - 1}")
            describe = f"opening {port if isinstance(port, int) else os.fspath(port)!r} (COM{number}: {device})"
            if baud is None:
                self._call("PortOpen", number, describe=describe)
            else:
                self._call("PortConfigure", number, baud, describe=describe)
            self._open = True
            _open_controller = self

    def close(self) -> None:
        """Closes the port (PortClose). Closing a Controller that is not open does nothing."""
        global _open_controller
        with _call_lock:
            if not self._open:
                return
            self._open = False
            if _open_controller is self:
                _open_controller = None
            self._call("PortClose")

    @property
    def is_open(self) -> bool:
        return self._open

    def __enter__(self) -> "Controller":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    @property
    def port(self) -> int:
        """The COM number last opened (KelGetPort)."""
        with _call_lock:
            return self._lib.KelGetPort()

    @property
    def baud_rate(self) -> int:
        """The baud rate last asked for (KelGetBaudRate)."""
        with _call_lock:
            return self._lib.KelGetBaudRate()

    def change_baud_rate(self, rate: int) -> None:
        """Moves the controller and the PC side to `rate` (KelChangeBaudRate)."""
        self._call("KelChangeBaudRate", rate)

    # ---- command channel and values ------------------------------------------------------------

    def command(self, text: Union[str, bytes]) -> Optional[int]:
        """Sends one controller command line (KelCommand). Returns the reading for a read command
        (PRA, PRB, ... PRS), None for any other command. Raises DeviceError for the controller's error
        reply, TimeoutError when it does not answer, ValueError for a help request ('?' or "help...",
        which the library refuses to send)."""
        data = self._text(text, "a command")
        if data[:1] == b"?" or data[:4].lower() == b"help":
            raise ValueError(f"{text!r}: help requests ('?', \"help...\") are refused by the library; "
                             "nothing was sent")
        if READ_COMMAND.match(data.decode("ascii").lstrip("\r")):
            return self._call("KelCommand", data, describe=f"KelCommand({text!r})",
                              then=self._lib.KelGetValue)
        self._call("KelCommand", data, describe=f"KelCommand({text!r})")
        return None

    @property
    def value(self) -> int:
        """The number of the last reply that carried one (KelGetValue)."""
        with _call_lock:
            return self._lib.KelGetValue()

    @property
    def analog_value(self) -> int:
        """The last analog reading (KelGetAnalogValue)."""
        with _call_lock:
            return self._lib.KelGetAnalogValue()

    def status(self) -> Tuple[int, str]:
        """The library's status: (code, message); code -1 means no error."""
        return status()

    def interrupt_h(self) -> bool:
        """The H interrupt latch, cleared by reading (KelIntStatusH)."""
        with _call_lock:
            return self._lib.KelIntStatusH() == 1

    def interrupt_l(self) -> bool:
        """The L interrupt latch, cleared by reading (KelIntStatusL)."""
        with _call_lock:
            return self._lib.KelIntStatusL() == 1

    # ---- analog input --------------------------------------------------------------------------

    def analog(self, channel: int, resolution: int = 12) -> int:
        """Converts `channel` at 8, 10 or 12 bits (KelAnalog8/10/12) and returns the reading.
        RangeError (29) for a reading out of range."""
        functions = {8: "KelAnalog8", 10: "KelAnalog10", 12: "KelAnalog12"}
        if resolution not in functions:
            raise ValueError(f"resolution must be 8, 10 or 12, not {resolution!r}")
        return self._call(functions[resolution], channel, then=self._lib.KelGetAnalogValue)

    def analog_generic(self, resolution: int, channel: int) -> int:
        """The generic conversion with its port C pulse (KelAnalog); returns the reading."""
        if resolution not in (8, 10, 12):
            raise ValueError(f"resolution must be 8, 10 or 12, not {resolution!r}")
        return self._reading("KelAnalog", resolution, channel)

    def reset_adc(self) -> None:
        """Resets the converter (KelResetADC)."""
        self._call("KelResetADC")

    # ---- port A and KELNET ---------------------------------------------------------------------

    def configure_port_a(self, output_mask: int) -> None:
        """Port A direction, a set bit is an output (IOPortConfigure)."""
        self._call("IOPortConfigure", output_mask, failed=lambda result: result != 1)

    def read_port_a(self) -> int:
        """Port A with the output bits cleared (IOPortRead)."""
        return self._reading("IOPortRead")

    def write_port_a(self, value: int) -> None:
        """Writes port A (IOPortWrite)."""
        self._call("IOPortWrite", value, failed=lambda result: result != 1)

    def initialize_kelnet(self) -> None:
        """Sets up the KELNET bus and selects module 0 on IC 1 (KelInitialize485)."""
        self._call("KelInitialize485")

    def address_kelnet(self, address: int, ic: int, broadcast: bool = False) -> None:
        """Selects KELNET module `address` (0..31) on `ic` (1..3) (KelAddress485). RangeError (30-32)."""
        self._call("KelAddress485", address, ic, 1 if broadcast else 0)

    # ---- motors --------------------------------------------------------------------------------

    def motor_init(self) -> None:
        """Brings the motor chip to a known state (MotorInit); every trigger is disabled after it."""
        self._call("MotorInit")

    def motor_reset(self, motor: int) -> None:
        """Pulses the motor's reset line (MotorReset); its position becomes 0."""
        self._call("MotorReset", self._motor(motor))

    def motor_command(self, motor: int, text: Union[str, bytes]) -> None:
        """Hands a text to the motor chip byte by byte (MotorCommand). MotorChipError (0, 40, 41)."""
        self._call("MotorCommand", self._motor(motor), self._text(text, "a motor command"),
                   describe=f"MotorCommand({motor}, {text!r})")

    def motor_position(self, motor: int) -> Optional[int]:
        """The recorded position in steps, None while unknown (MotorGetPosition)."""
        with _call_lock:
            position = self._lib.MotorGetPosition(self._motor(motor))
        return None if position == UNKNOWN_POSITION else position

    def motor_home(self, motor: int) -> bool:
        """Whether the motor is at home (MotorGetHomeFlag)."""
        return self._reading("MotorGetHomeFlag", self._motor(motor)) == 1

    def motor_ready(self, motor: int) -> bool:
        """Whether the chip is ready for the motor (MotorGetReadyFlag)."""
        return self._reading("MotorGetReadyFlag", self._motor(motor)) == 1

    def motor_wait_ready(self, motor: int, timeout: float = 60.0, poll: float = 0.05) -> None:
        """Polls motor_ready until it is true; TimeoutError (26) after `timeout` seconds. Other threads
        may call the library between polls."""
        deadline = time.monotonic() + timeout
        while not self.motor_ready(motor):
            if time.monotonic() >= deadline:
                enabled = bool(self.motor_trigger_mask() & (1 << motor))
                raise TimeoutError(26, f"motor {motor} still moving after {timeout} s "
                                       f"(trigger enabled: {enabled})", f"motor_wait_ready({motor})")
            time.sleep(poll)

    def motor_steps(self, motor: int, steps: int) -> None:
        """Sets the step count for motor_go (MotorNumberStep)."""
        self._call("MotorNumberStep", self._motor(motor), steps)

    def motor_speed(self, motor: int, speed: float, divisor: int = 0, factor: float = 4.0) -> None:
        """Programs the step rate (MotorSpeed). RangeError (42) when no prescale fits."""
        self._call("MotorSpeed", self._motor(motor), float(speed), divisor, float(factor))

    def motor_direction(self, motor: int, positive: bool) -> None:
        """Sets the direction for motor_go (MotorDirection)."""
        self._call("MotorDirection", self._motor(motor), 1 if positive else 0)

    def motor_go(self, motor: int) -> None:
        """Starts a move by the step count (MotorGo); motor_wait_ready waits for its end."""
        self._call("MotorGo", self._motor(motor))

    def motor_jog(self, motor: int) -> None:
        """Runs the motor until it is stopped (MotorJog)."""
        self._call("MotorJog", self._motor(motor))

    def motor_power(self, motor: int, on: bool) -> None:
        """Powers the motor on or off (MotorPowerOn / MotorPowerOff)."""
        self._call("MotorPowerOn" if on else "MotorPowerOff", self._motor(motor))

    def motor_abort(self, motor: int) -> None:
        """Stops the motor; its position becomes unknown (MotorAbort). MotorChipError (43)."""
        self._call("MotorAbort", self._motor(motor))

    def motor_stop(self, motor: int) -> None:
        """Exactly motor_abort (MotorStop)."""
        self._call("MotorStop", self._motor(motor))

    def motor_trigger(self, enable0: bool, enable1: bool, enable2: bool, enable3: bool) -> None:
        """Sets the four trigger enables (MotorTrigger)."""
        self._call("MotorTrigger", *(1 if e else 0 for e in (enable0, enable1, enable2, enable3)))

    def motor_pause(self, motor: int) -> None:
        """Disables the motor's trigger (MotorPause)."""
        self._call("MotorPause", self._motor(motor))

    def motor_continue(self, motor: int) -> None:
        """Enables the motor's trigger (MotorContinue)."""
        self._call("MotorContinue", self._motor(motor))

    def motor_trigger_mask(self) -> int:
        """Bits 0..3: trigger enabled for motors 0..3 (MotorGetTrigMask)."""
        with _call_lock:
            return self._lib.MotorGetTrigMask()

