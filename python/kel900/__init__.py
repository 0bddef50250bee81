"""Python binding of kel900, the host library for the KEL900-X serial I/O controller.

Thin ctypes declarations of the library's 44 functions (explicit argtypes and restype for each), plus
a few conveniences that turn the library's status into exceptions:

    import kel900
    lib = kel900.load()                  # libkel900.so / kel900.dll (or $KEL900_LIBRARY)
    kel900.open_port(7)                  # raises Kel900Error with the library's code and message
    print(kel900.command("PRA"))         # the value read
    kel900.close_port()

The raw functions are attributes of the loaded library object: lib.KelCommand(b"PRA").
"""
import ctypes
import os
import sys
from ctypes import c_char_p, c_double, c_int32

__all__ = ["Kel900Error", "load", "library", "open_port", "configure_port", "close_port", "command",
           "status"]

_I = c_int32
# name: (restype, argtypes), in the library's export order.
SIGNATURES = {
    "KelResetADC": (_I, []),
    "MotorGetPosition": (_I, [_I]),
    "MotorGetReadyFlag": (_I, [_I]),
    "MotorJog": (_I, [_I]),
    "MotorDirection": (_I, [_I, _I]),
    "MotorGetTrigMask": (_I, []),
    "MotorPowerOff": (_I, [_I]),
    "MotorPowerOn": (_I, [_I]),
    "MotorContinue": (_I, [_I]),
    "MotorPause": (_I, [_I]),
    "MotorStop": (_I, [_I]),
    "MotorGo": (_I, [_I]),
    "MotorNumberStep": (_I, [_I, _I]),
    "MotorSpeed": (_I, [_I, c_double, _I, c_double]),
    "MotorGetHomeFlag": (_I, [_I]),
    "MotorTrigger": (_I, [_I, _I, _I, _I]),
    "MotorAbort": (_I, [_I]),
    "MotorReset": (_I, [_I]),
    "MotorInit": (_I, []),
    "MotorCommand": (_I, [_I, c_char_p]),
    "KelGetErrorMessage": (c_char_p, []),
    "KelGetError": (_I, []),
    "KelGetAnalogValue": (_I, []),
    "KelGetValue": (_I, []),
    "KelAddress485": (_I, [_I, _I, _I]),
    "KelInitialize485": (_I, []),
    "KelChangeBaudRate": (_I, [_I]),
    "KelAnalog12": (_I, [_I]),
    "KelAnalog10": (_I, [_I]),
    "KelAnalog8": (_I, [_I]),
    "KelIntStatusL": (_I, []),
    "KelIntStatusH": (_I, []),
    "PortClose": (_I, []),
    "KelGetBaudRate": (_I, []),
    "KelGetPort": (_I, []),
    "PortConfigure": (_I, [_I, _I]),
    "KelCommandvb": (_I, [c_char_p]),
    "KelCommand": (_I, [c_char_p]),
    "PortOpen": (_I, [_I]),
    "KelAnalog": (_I, [_I, _I]),
    "IOPortConfigure": (_I, [_I]),
    "IOPortRead": (_I, []),
    "IOPortWrite": (_I, [_I]),
    "KelGetErrorMessageVb": (_I, [ctypes.c_char_p]),
}


class Kel900Error(Exception):
    """A library call failed; `code` and `message` are the library's status."""

    def __init__(self, code, message, call=""):
        super().__init__(f"{call}: error {code}: {message}" if call else f"error {code}: {message}")
        self.code = code
        self.message = message


_library = None


def _default_path():
    if sys.platform == "win32":
        return "kel900.dll"
    return "libkel900.so"


def load(path=None):
    """Loads the library once per process (later calls return the same object)."""
    global _library
    if _library is not None:
        return _library
    path = path or os.environ.get("KEL900_LIBRARY") or _default_path()
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # __stdcall on Windows
    lib = loader(path)
    for name, (restype, argtypes) in SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    _library = lib
    return lib


def library():
    return load()


def status():
    """(code, message) of the library's status."""
    lib = load()
    return lib.KelGetError(), lib.KelGetErrorMessage().decode("ascii", "replace")


def _check(result, call, failed):
    if result == failed:
        code, message = status()
        raise Kel900Error(code, message, call)
    return result


def open_port(port):
    _check(load().PortOpen(port), f"PortOpen({port})", 0)


def configure_port(port, baud):
    _check(load().PortConfigure(port, baud), f"PortConfigure({port}, {baud})", 0)


def close_port():
    _check(load().PortClose(), "PortClose()", 0)


def command(text):
    """Sends one controller command line; returns the library's last value (the reading, if any)."""
    lib = load()
    data = text.encode("ascii") if isinstance(text, str) else text
    _check(lib.KelCommand(data), f"KelCommand({text!r})", 0)
    return lib.KelGetValue()
