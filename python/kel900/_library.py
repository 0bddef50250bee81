# SPDX-License-Identifier: MIT
"""Finding and loading the kel900 shared library, with every export declared."""
from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
import sys
import threading
from ctypes import c_char_p, c_double, c_int32
from typing import Dict, List, Optional, Sequence, Tuple

__all__ = ["SIGNATURES", "HANDLE_SIGNATURES", "LibraryNotFoundError", "library_path", "load",
           "loaded_path"]

_I = c_int32
# Every export: name -> (restype, argtypes). The tests hold this against the library's .def file.
SIGNATURES: Dict[str, Tuple[type, List[type]]] = {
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
    "KelGetErrorMessageVb": (_I, [c_char_p]),
}

_P = ctypes.c_void_p  # a kel_controller handle
_IP = ctypes.POINTER(c_int32)
# The context API (kel900/controller.h), exported by name: name -> (restype, argtypes). The tests
# hold this against the .def's list of exports by name.
HANDLE_SIGNATURES: Dict[str, Tuple[type, List[type]]] = {
    "kel_open": (_I, [c_char_p, _I, ctypes.POINTER(_P)]),
    "kel_close": (_I, [_P]),
    "kel_message": (c_char_p, [_P]),
    "kel_error": (_I, [_P]),
    "kel_values": (_I, [_P, _IP, _IP]),
    "kel_interrupt_status": (_I, [_P, _IP, _IP]),
    "kel_command": (_I, [_P, c_char_p, _IP]),
    "kel_query": (_I, [_P, c_char_p, _IP]),
    "kel_change_baud_rate": (_I, [_P, _I]),
    "kel_baud_rate": (_I, [_P, _IP]),
    "kel_analog": (_I, [_P, _I, _I, _IP]),
    "kel_analog_fixed": (_I, [_P, _I, _I, _IP]),
    "kel_reset_adc": (_I, [_P]),
    "kel_initialize_485": (_I, [_P]),
    "kel_address_485": (_I, [_P, _I, _I, _I]),
    "kel_port_a_configure": (_I, [_P, _I]),
    "kel_port_a_read": (_I, [_P, _IP]),
    "kel_port_a_write": (_I, [_P, _I]),
    "kel_motor_init": (_I, [_P]),
    "kel_motor_reset": (_I, [_P, _I]),
    "kel_motor_command": (_I, [_P, _I, c_char_p]),
    "kel_motor_position": (_I, [_P, _I, _IP]),
    "kel_motor_steps": (_I, [_P, _I, _I]),
    "kel_motor_speed": (_I, [_P, _I, c_double, _I, c_double]),
    "kel_motor_direction": (_I, [_P, _I, _I]),
    "kel_motor_go": (_I, [_P, _I]),
    "kel_motor_jog": (_I, [_P, _I]),
    "kel_motor_power": (_I, [_P, _I, _I]),
    "kel_motor_stop": (_I, [_P, _I]),
    "kel_motor_trigger": (_I, [_P, _I, _I, _I, _I]),
    "kel_motor_enable": (_I, [_P, _I, _I]),
    "kel_motor_trigger_mask": (_I, [_P, _IP]),
    "kel_motor_home_flag": (_I, [_P, _I, _IP]),
    "kel_motor_ready_flag": (_I, [_P, _I, _IP]),
}

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_WINDOWS = sys.platform == "win32"


class LibraryNotFoundError(OSError):
    """No kel900 library could be loaded; `tried` lists (place, outcome) for every place looked at."""

    def __init__(self, tried: Sequence[Tuple[str, str]]):
        self.tried = list(tried)
        lines = "\n".join(f"  {place}: {outcome}" for place, outcome in self.tried)
        super().__init__(
            "the kel900 library could not be loaded; tried:\n" + lines
            + "\nSet KEL900_LIBRARY to the library file (libkel900.so or kel900.dll)."
        )


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_loaded_path: Optional[str] = None


def _library_files(folder: str) -> List[str]:
    patterns = ["kel900.dll"] if _WINDOWS else ["libkel900.so", "libkel900.so.*"]
    found: List[str] = []
    for pattern in patterns:
        found.extend(sorted(glob.glob(os.path.join(folder, pattern))))
    return found


def _modified(path: str) -> float:
    try:
        return os.path.getmtime(path)
    except OSError:
        return 0.0


def _checkout_root() -> Optional[str]:
    """The source checkout this package sits in (python/kel900 inside it), if any."""
    folder = _PACKAGE_DIR
    for _ in range(4):
        folder = os.path.dirname(folder)
        if os.path.isfile(os.path.join(folder, "src", "api", "kel900.def")):
            return folder
    return None


def _candidates(path: Optional[str]) -> List[Tuple[str, Optional[str]]]:
    """(place, file or None when the place has nothing) in search order.

    A path given by the caller or by KEL900_LIBRARY is the only one tried: loading some other copy
    instead would hide the mistake.
    """
    if path:
        return [("explicit path", os.fspath(path))]
    from_environment = os.environ.get("KEL900_LIBRARY")
    if from_environment:
        return [("KEL900_LIBRARY", from_environment)]
    places: List[Tuple[str, Optional[str]]] = []
    in_package = _library_files(_PACKAGE_DIR)
    places += [(f"package folder {_PACKAGE_DIR}", f) for f in in_package] or [
        (f"package folder {_PACKAGE_DIR}", None)]
    # A build of the checkout comes before an installed copy: an older install must not shadow it.
    root = _checkout_root()
    if root is None:
        places.append(("checkout build tree", None))
    else:
        build_files = []
        for folder in sorted(glob.glob(os.path.join(root, "build", "*"))):
            build_files += _library_files(folder)
        # The newest build first (a link whose file is gone, mid-build, is no candidate).
        build_files = [f for f in build_files if os.path.exists(f)]
        build_files.sort(key=_modified, reverse=True)
        places += [(f"checkout build tree {root}/build", f) for f in build_files] or [
            (f"checkout build tree {root}/build", None)]
    installed = ctypes.util.find_library("kel900")
    places.append(("installed (ctypes.util.find_library)", installed))
    return places


class _LinkMap(ctypes.Structure):  # the head of glibc's struct link_map
    _fields_ = [("l_addr", ctypes.c_void_p), ("l_name", ctypes.c_char_p)]


def _file_of(library: ctypes.CDLL, candidate: str) -> str:
    """The file a loaded library came from: the candidate as a full path, or, for a bare name that the
    system's loader resolved, the path it loaded (dlinfo on Linux, GetModuleFileNameW on Windows)."""
    if os.path.dirname(candidate):
        return os.path.abspath(candidate)
    if _WINDOWS:
        buffer = ctypes.create_unicode_buffer(32768)
        if ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(library._handle), buffer, 32768):
            return buffer.value
        return candidate
    for libdl in (None, "libdl.so.2"):
        try:
            dlinfo = ctypes.CDLL(libdl).dlinfo
        except (OSError, AttributeError):
            continue
        link_map = ctypes.POINTER(_LinkMap)()
        rtld_di_linkmap = 2
        if dlinfo(ctypes.c_void_p(library._handle), rtld_di_linkmap, ctypes.byref(link_map)) == 0 \
                and link_map and link_map.contents.l_name:
            return os.fsdecode(link_map.contents.l_name)
    return candidate


def _sanitizer_runtime(path: str) -> Optional[str]:
    """The sanitizer runtime a library needs, if any: loading one into a plain interpreter aborts the
    process instead of failing."""
    try:
        with open(path, "rb") as library:
            data = library.read()
    except OSError:
        return None
    for runtime in (b"libasan.so", b"libtsan.so", b"libubsan.so"):
        if runtime in data:
            return runtime.decode()
    return None


def _declare(library: ctypes.CDLL) -> None:
    for name, (restype, argtypes) in {**SIGNATURES, **HANDLE_SIGNATURES}.items():
        function = getattr(library, name)  # AttributeError names a missing export
        function.restype = restype
        function.argtypes = argtypes


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The kel900 library, loaded once per process; later calls return the same object.

    Search order: `path`, then $KEL900_LIBRARY (either one, when given, is the only place tried), the
    package folder, a build tree of the checkout this package sits in, then an installed copy
    (ctypes.util.find_library). Raises LibraryNotFoundError naming every place tried.
    """
    global _library, _loaded_path
    with _lock:
        if _library is not None:
            return _library
        loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # __stdcall on Windows
        tried: List[Tuple[str, str]] = []
        for place, candidate in _candidates(path):
            if candidate is None:
                tried.append((place, "nothing there"))
                continue
            runtime = _sanitizer_runtime(candidate)
            if runtime:
                tried.append((place, f"{candidate}: built with a sanitizer ({runtime}), not loadable here"))
                continue
            try:
                library = loader(candidate)
                _declare(library)
            except (OSError, AttributeError) as error:
                tried.append((place, f"{candidate}: {error}"))
                continue
            _library, _loaded_path = library, _file_of(library, candidate)
            return library
        raise LibraryNotFoundError(tried)


def loaded_path() -> Optional[str]:
    """The file the library was loaded from, or None before load()."""
    return _loaded_path


def library_path(path: Optional[str] = None) -> str:
    """The file of the library this process uses, loading it first (as load(path)) when needed."""
    load(path)
    assert _loaded_path is not None
    return _loaded_path
