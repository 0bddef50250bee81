# SPDX-License-Identifier: MIT
"""Python binding of kel900, the host library for the KEL900-X serial I/O controller.

    import kel900
    with kel900.Controller(7) as kel:            # COM 7, or a device path: Controller("/dev/ttyUSB0")
        print(kel.analog(3))                     # 12-bit reading of channel 3
        kel.command("PCA255")                    # any controller command line
    for port in kel900.list_ports():             # the machine's serial ports
        print(port.device, port.usb_id, port.product)

Failures raise Kel900Error subclasses carrying the library's code and message. The raw functions,
each declared with its argument and result types, are attributes of kel900.load();
kel900.library_path() names the file it loaded.
"""
from ._library import HANDLE_SIGNATURES, SIGNATURES, LibraryNotFoundError, library_path, load, loaded_path
from ._version import __version__
from .controller import UNKNOWN_POSITION, Controller, com_number_for, status
from .errors import (DeviceError, Kel900Error, MotorChipError, PortError, RangeError, TimeoutError,
                     error_for)
from .ports import PortInfo, com_mappings, list_ports

__all__ = [
    "Controller", "UNKNOWN_POSITION", "com_number_for", "status",
    "Kel900Error", "PortError", "TimeoutError", "DeviceError", "MotorChipError", "RangeError", "error_for",
    "PortInfo", "list_ports", "com_mappings",
    "SIGNATURES", "HANDLE_SIGNATURES", "LibraryNotFoundError", "library_path", "load", "loaded_path", "__version__",
]
