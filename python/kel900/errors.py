# SPDX-License-Identifier: MIT
"""Exceptions raised from the library's status, one class per kind of failure."""
from __future__ import annotations

import builtins
from typing import Dict, Type

__all__ = ["Kel900Error", "PortError", "TimeoutError", "DeviceError", "MotorChipError", "RangeError",
           "error_for"]


class Kel900Error(Exception):
    """A library call failed. `code` and `message` are the library's status after the call."""

    def __init__(self, code: int, message: str, call: str = ""):
        self.code = code
        self.message = message
        self.call = call
        text = f"error {code}: {message}" if message else f"error {code}"
        super().__init__(f"{call}: {text}" if call else text)

    def __reduce__(self):  # keeps pickling (multiprocessing) working with the three arguments
        return (type(self), (self.code, self.message, self.call))


class PortError(Kel900Error):
    """No port open (25, 35) or the port could not be opened (36)."""


class TimeoutError(Kel900Error, builtins.TimeoutError):
    """The controller did not answer in time (26). Also a built-in TimeoutError."""

    def __init__(self, code: int, message: str, call: str = ""):
        Kel900Error.__init__(self, code, message, call)

    def __str__(self) -> str:  # OSError would print "[Errno ...]" from the arguments
        return Kel900Error.__str__(self)


class DeviceError(Kel900Error):
    """The controller answered with an error reply; `code` (1-11) is the controller's error code."""


class MotorChipError(Kel900Error):
    """The motor control chip was not ready, took no byte, or an abort failed (0, 40, 41, 43)."""


class RangeError(Kel900Error):
    """A value out of range: a reading (29), a KELNET argument (30-32), a motor speed (42)."""


_BY_CODE: Dict[int, Type[Kel900Error]] = {}
_BY_CODE.update({code: PortError for code in (25, 35, 36)})
_BY_CODE[26] = TimeoutError
_BY_CODE.update({code: DeviceError for code in range(1, 12)})
_BY_CODE.update({code: MotorChipError for code in (0, 40, 41, 43)})
_BY_CODE.update({code: RangeError for code in (29, 30, 31, 32, 42)})


def error_for(code: int, message: str, call: str = "") -> Kel900Error:
    """The exception for a failure with status `code`; Kel900Error itself for codes of no family
    (50 " Error of Communication ", or -1 when a failure left the status cleared)."""
    return _BY_CODE.get(code, Kel900Error)(code, message, call)
