# SPDX-License-Identifier: MIT
"""The Controller class: one KEL900-X on one port, each library family as methods."""
from __future__ import annotations

import ctypes
import os
import re
import sys
import threading
import time
import warnings
from typing import Callable, Optional, Tuple, Union

from . import _library
from .errors import TimeoutError, error_for
from .ports import com_mappings

__all__ = ["Controller", "UNKNOWN_POSITION", "status", "com_number_for", "READ_COMMAND"]

UNKNOWN_POSITION = 2147483647  # the library's recorded position of a motor while it is unknown
READ_COMMAND = re.compile(r"^pr", re.IGNORECASE)  # the controller's read commands: PRA, PRB, ... PRS

PortName = Union[int, str, "os.PathLike[str]"]

_OK = 0
_REFUSED = -1  # failed without a status code
_NOT_OPEN = (25, "Commands cannot be sent before a COM port is open")


def status() -> Tuple[int, str]:
    """The status of the library's default controller (the one its 44 exports drive): (code,
    message); code -1 means no error. A Controller's own status is Controller.status()."""
    library = _library.load()
    return library.KelGetError(), library.KelGetErrorMessage().decode("ascii", "replace")


def com_number_for(port: PortName) -> int:
    """Deprecated: Controller opens a device path by its name and sets no KEL900_COM<n>; this
    function is kept for programs that call it and goes in the next major version.

    The COM number for `port`: a number (or a text of digits) as it is; on Windows "COM3" or
    "\\\\.\\COM3" is COM 3. Any other text names the device: a KEL900_COM<n> that already names it
    is reused, else the lowest n whose variable is unset is set to it in this process's environment.
    """
    warnings.warn("com_number_for is deprecated: Controller opens a device path by its name",
                  DeprecationWarning, stacklevel=2)
    number = _com_number_in(port)
    if number is not None:
        return number
    name = os.fspath(port)
    mapped = com_mappings()
    for number, device in sorted(mapped.items()):
        if device == name:
            return number
    number = 1
    while number in mapped or os.environ.get(f"KEL900_COM{number}"):
        number += 1
    os.environ[f"KEL900_COM{number}"] = name  # os.environ also calls putenv: the library sees it
    return number


def _com_number_in(port: PortName) -> Optional[int]:
    """n when `port` names COM n: a number, a text of digits, "COM<n>" in any case (as the library
    reads it), or on Windows "\\\\.\\COM<n>"; else None (a device path, a URL)."""
    if isinstance(port, bool):
        raise TypeError("port must be a COM number or a device path, not a bool")
    if isinstance(port, int):
        return port
    name = os.fspath(port)
    if name.isdigit():
        return int(name)
    pattern = r"(?:\\\\\.\\)?COM([1-9]\d*)" if sys.platform == "win32" else r"COM([1-9]\d*)"
    com = re.fullmatch(pattern, name, re.IGNORECASE)
    return int(com.group(1)) if com else None


def _code_of(result: int) -> int:
    """The status code of a failed result of the context API (-1 for a refusal without one)."""
    return -1000 - result if result <= -1000 else -1


class Controller:
    """A KEL900-X on one port. Opens the port when constructed; use it as a context manager.

        with kel900.Controller("/dev/ttyUSB0") as kel:     # or Controller(7), Controller(7, baud=19200)
            kel.configure_port_a(0)
            print(kel.read_port_a())

    Each Controller is a controller of its own in the library (a handle of kel900/controller.h):
    any number may be open at once, each on its own port (opening a port another Controller holds
    raises PortError 36). Calls on one Controller are serialised by its own lock, so several threads
    may share it; Controllers on different ports work in parallel. Failures raise the exceptions of
    kel900.errors; what each method sends and its results are those of the library function it
    names.
    """

    def __init__(self, port: PortName, baud: Optional[int] = None, library: Optional[str] = None):
        self._lib = _library.load(library)
        self._lock = threading.RLock()
        self._handle: Optional[int] = None
        self._number = 0
        self._name = ""
        self._last_status: Tuple[int, str] = (-1, "")
        self.open(port, baud)

    # ---- internals -----------------------------------------------------------------------------

    def _call(self, name: str, *args, describe: str = "", out: int = 0):
        """Calls context function `name` on the handle with `args` and `out` int32 out-parameters
        after them; raises from its result. Returns the out-parameters' values (one, or a tuple)."""
        values = [ctypes.c_int32(0) for _ in range(out)]
        with self._lock:
            if self._handle is None:
                raise error_for(*_NOT_OPEN, describe or name)
            result = getattr(self._lib, name)(self._handle, *args, *(ctypes.byref(v) for v in values))
            if result != _OK:
                code = _code_of(result)
                message = self._lib.kel_message(self._handle).decode("ascii", "replace")
                if code == -1 and not message:
                    message = "failed without a status code (a controller error the library has no code for)"
                raise error_for(code, message, describe or f"{name}{args!r}".replace(",)", ")"))
        if out == 1:
            return values[0].value
        return tuple(v.value for v in values) if out else None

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
        """Opens `port` at `baud`, 9600 when None (kel_open, as PortOpen / PortConfigure). `port` is
        a COM number, "COM<n>", or a name the library opens as it is: a device path, socket://,
        rfc2217://, loop://. COM n is the port KEL900_COM<n> names, else the system's own. A
        Controller that is open closes first. Raises PortError (36) when the port cannot be opened
        or another Controller of this process holds it."""
        with self._lock:
            self.close()
            number = _com_number_in(port)
            if number is not None:
                name = f"COM{number}"
                device = os.environ.get(f"KEL900_COM{number}") or (
                    name if sys.platform == "win32" else f"/dev/ttyS{number - 1}")
                describe = f"opening {port!r} ({name}: {device})"
            else:
                name, number = os.fspath(port), 0
                describe = f"opening {name!r}"
            if "\0" in name:
                raise ValueError(f"a port name must not contain a NUL character: {port!r}")
            handle = ctypes.c_void_p()
            result = self._lib.kel_open(name.encode("utf-8", "surrogateescape"),
                                        9600 if baud is None else baud, ctypes.byref(handle))
            if result != _OK:
                code = _code_of(result)
                raise error_for(code, "Unable to open COM port" if code == 36 else "", describe)
            self._handle = handle.value
            self._number = number
            self._name = name

    def close(self) -> None:
        """Closes the port (kel_close). Closing a Controller that is not open does nothing."""
        with self._lock:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            self._last_status = (self._lib.kel_error(handle),
                                 self._lib.kel_message(handle).decode("ascii", "replace"))
            self._lib.kel_close(handle)

    @property
    def is_open(self) -> bool:
        return self._handle is not None

    def __enter__(self) -> "Controller":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - the interpreter may be shutting down
            pass

    @property
    def port(self) -> int:
        """The COM number last opened, 0 when the port was opened by a device name."""
        return self._number

    @property
    def name(self) -> str:
        """The name last opened: "COM<n>", or the device name as given."""
        return self._name

    @property
    def baud_rate(self) -> int:
        """The baud rate last asked for (kel_baud_rate, as KelGetBaudRate)."""
        return self._call("kel_baud_rate", out=1)

    def change_baud_rate(self, rate: int) -> None:
        """Moves the controller and the PC side to `rate` (kel_change_baud_rate)."""
        self._call("kel_change_baud_rate", rate, describe=f"KelChangeBaudRate({rate})")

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
        with self._lock:
            self._call("kel_command", data, None, describe=f"KelCommand({text!r})")
            if READ_COMMAND.match(data.decode("ascii").lstrip("\r")):
                return self.value
        return None

    @property
    def value(self) -> int:
        """The number of the last reply that carried one (as KelGetValue)."""
        return self._call("kel_values", out=2, describe="value")[0]

    @property
    def analog_value(self) -> int:
        """The last analog reading (as KelGetAnalogValue)."""
        return self._call("kel_values", out=2, describe="analog_value")[1]

    def status(self) -> Tuple[int, str]:
        """This controller's status: (code, message); code -1 means no error."""
        with self._lock:
            if self._handle is None:
                return self._last_status
            return (self._lib.kel_error(self._handle),
                    self._lib.kel_message(self._handle).decode("ascii", "replace"))

    def _interrupt(self, high: bool) -> bool:
        latch = ctypes.c_int32(0)
        self._call("kel_interrupt_status", ctypes.byref(latch) if high else None,
                   None if high else ctypes.byref(latch))
        return latch.value == 1

    def interrupt_h(self) -> bool:
        """The H interrupt latch, cleared by reading (as KelIntStatusH)."""
        return self._interrupt(True)

    def interrupt_l(self) -> bool:
        """The L interrupt latch, cleared by reading (as KelIntStatusL)."""
        return self._interrupt(False)

    # ---- analog input --------------------------------------------------------------------------

    def analog(self, channel: int, resolution: int = 12) -> int:
        """Converts `channel` at 8, 10 or 12 bits (KelAnalog8/10/12) and returns the reading.
        RangeError (29) for a reading out of range."""
        if resolution not in (8, 10, 12):
            raise ValueError(f"resolution must be 8, 10 or 12, not {resolution!r}")
        return self._call("kel_analog_fixed", resolution, channel, out=1,
                          describe=f"KelAnalog{resolution}({channel})")

    def analog_generic(self, resolution: int, channel: int) -> int:
        """The generic conversion with its port C pulse (KelAnalog); returns the reading."""
        if resolution not in (8, 10, 12):
            raise ValueError(f"resolution must be 8, 10 or 12, not {resolution!r}")
        return self._call("kel_analog", resolution, channel, out=1,
                          describe=f"KelAnalog({resolution}, {channel})")

    def reset_adc(self) -> None:
        """Resets the converter (KelResetADC)."""
        self._call("kel_reset_adc", describe="KelResetADC()")

    # ---- port A and KELNET ---------------------------------------------------------------------

    def configure_port_a(self, output_mask: int) -> None:
        """Port A direction, a set bit is an output (IOPortConfigure)."""
        self._call("kel_port_a_configure", output_mask, describe=f"IOPortConfigure({output_mask})")

    def read_port_a(self) -> int:
        """Port A with the output bits cleared (IOPortRead)."""
        return self._call("kel_port_a_read", out=1, describe="IOPortRead()")

    def write_port_a(self, value: int) -> None:
        """Writes port A (IOPortWrite)."""
        self._call("kel_port_a_write", value, describe=f"IOPortWrite({value})")

    def initialize_kelnet(self) -> None:
        """Sets up the KELNET bus and selects module 0 on IC 1 (KelInitialize485)."""
        self._call("kel_initialize_485", describe="KelInitialize485()")

    def address_kelnet(self, address: int, ic: int, broadcast: bool = False) -> None:
        """Selects KELNET module `address` (0..31) on `ic` (1..3) (KelAddress485). RangeError (30-32)."""
        self._call("kel_address_485", address, ic, 1 if broadcast else 0,
                   describe=f"KelAddress485({address}, {ic}, {1 if broadcast else 0})")

    # ---- motors --------------------------------------------------------------------------------

    def motor_init(self) -> None:
        """Brings the motor chip to a known state (MotorInit); every trigger is disabled after it."""
        self._call("kel_motor_init", describe="MotorInit()")

    def motor_reset(self, motor: int) -> None:
        """Pulses the motor's reset line (MotorReset); its position becomes 0."""
        self._call("kel_motor_reset", self._motor(motor), describe=f"MotorReset({motor})")

    def motor_command(self, motor: int, text: Union[str, bytes]) -> None:
        """Hands a text to the motor chip byte by byte (MotorCommand). MotorChipError (0, 40, 41)."""
        self._call("kel_motor_command", self._motor(motor), self._text(text, "a motor command"),
                   describe=f"MotorCommand({motor}, {text!r})")

    def motor_position(self, motor: int) -> Optional[int]:
        """The recorded position in steps, None while unknown (MotorGetPosition)."""
        position = self._call("kel_motor_position", self._motor(motor), out=1,
                              describe=f"MotorGetPosition({motor})")
        return None if position == UNKNOWN_POSITION else position

    def motor_home(self, motor: int) -> bool:
        """Whether the motor is at home (MotorGetHomeFlag)."""
        return self._call("kel_motor_home_flag", self._motor(motor), out=1,
                          describe=f"MotorGetHomeFlag({motor})") == 1

    def motor_ready(self, motor: int) -> bool:
        """Whether the chip is ready for the motor (MotorGetReadyFlag)."""
        return self._call("kel_motor_ready_flag", self._motor(motor), out=1,
                          describe=f"MotorGetReadyFlag({motor})") == 1

    def motor_wait_ready(self, motor: int, timeout: float = 60.0, poll: float = 0.05) -> None:
        """Polls motor_ready until it is true; TimeoutError (26) after `timeout` seconds. Other threads
        may call the controller between polls."""
        deadline = time.monotonic() + timeout
        while not self.motor_ready(motor):
            if time.monotonic() >= deadline:
                enabled = bool(self.motor_trigger_mask() & (1 << motor))
                raise TimeoutError(26, f"motor {motor} still moving after {timeout} s "
                                       f"(trigger enabled: {enabled})", f"motor_wait_ready({motor})")
            time.sleep(poll)

    def motor_steps(self, motor: int, steps: int) -> None:
        """Sets the step count for motor_go (MotorNumberStep)."""
        self._call("kel_motor_steps", self._motor(motor), steps,
                   describe=f"MotorNumberStep({motor}, {steps})")

    def motor_speed(self, motor: int, speed: float, divisor: int = 0, factor: float = 4.0) -> None:
        """Programs the step rate (MotorSpeed). RangeError (42) when no prescale fits."""
        self._call("kel_motor_speed", self._motor(motor), float(speed), divisor, float(factor),
                   describe=f"MotorSpeed({motor}, {speed!r}, {divisor}, {factor!r})")

    def motor_direction(self, motor: int, positive: bool) -> None:
        """Sets the direction for motor_go (MotorDirection)."""
        self._call("kel_motor_direction", self._motor(motor), 1 if positive else 0,
                   describe=f"MotorDirection({motor}, {1 if positive else 0})")

    def motor_go(self, motor: int) -> None:
        """Starts a move by the step count (MotorGo); motor_wait_ready waits for its end."""
        self._call("kel_motor_go", self._motor(motor), describe=f"MotorGo({motor})")

    def motor_jog(self, motor: int) -> None:
        """Runs the motor until it is stopped (MotorJog)."""
        self._call("kel_motor_jog", self._motor(motor), describe=f"MotorJog({motor})")

    def motor_power(self, motor: int, on: bool) -> None:
        """Powers the motor on or off (MotorPowerOn / MotorPowerOff)."""
        self._call("kel_motor_power", self._motor(motor), 1 if on else 0,
                   describe=f"{'MotorPowerOn' if on else 'MotorPowerOff'}({motor})")

    def motor_abort(self, motor: int) -> None:
        """Stops the motor; its position becomes unknown (MotorAbort). MotorChipError (43)."""
        self._call("kel_motor_stop", self._motor(motor), describe=f"MotorAbort({motor})")

    def motor_stop(self, motor: int) -> None:
        """Exactly motor_abort (MotorStop)."""
        self._call("kel_motor_stop", self._motor(motor), describe=f"MotorStop({motor})")

    def motor_trigger(self, enable0: bool, enable1: bool, enable2: bool, enable3: bool) -> None:
        """Sets the four trigger enables (MotorTrigger)."""
        self._call("kel_motor_trigger", *(1 if e else 0 for e in (enable0, enable1, enable2, enable3)),
                   describe="MotorTrigger()")

    def motor_pause(self, motor: int) -> None:
        """Disables the motor's trigger (MotorPause)."""
        self._call("kel_motor_enable", self._motor(motor), 0, describe=f"MotorPause({motor})")

    def motor_continue(self, motor: int) -> None:
        """Enables the motor's trigger (MotorContinue)."""
        self._call("kel_motor_enable", self._motor(motor), 1, describe=f"MotorContinue({motor})")

    def motor_trigger_mask(self) -> int:
        """Bits 0..3: trigger enabled for motors 0..3 (MotorGetTrigMask)."""
        return self._call("kel_motor_trigger_mask", out=1, describe="MotorGetTrigMask()")
