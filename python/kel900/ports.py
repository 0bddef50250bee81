# SPDX-License-Identifier: MIT
"""The machine's serial ports: on Linux from sysfs and /dev/serial/by-id, on Windows from the registry;
and which COM number each KEL900_COM<n> variable gives to which device."""
from __future__ import annotations

import os
import re
import sys
from dataclasses import dataclass
from typing import Dict, List, Mapping, Optional, Tuple

__all__ = ["PortInfo", "list_ports", "com_mappings"]

_COM_VARIABLE = re.compile(r"KEL900_COM([0-9]+)")


@dataclass(frozen=True)
class PortInfo:
    """One serial port. Fields the device does not have are None (or empty)."""

    device: str                      # /dev/ttyUSB0, COM3, or a KEL900_COM<n> value
    name: str                        # ttyUSB0
    by_id: Tuple[str, ...] = ()      # /dev/serial/by-id links to it
    driver: Optional[str] = None     # ftdi_sio, cdc_acm, ...
    vid: Optional[int] = None        # USB vendor and product id
    pid: Optional[int] = None
    manufacturer: Optional[str] = None
    product: Optional[str] = None
    serial_number: Optional[str] = None
    com: Tuple[int, ...] = ()        # COM numbers naming it: KEL900_COM<n>, or ttyS<n-1> by default

    @property
    def usb_id(self) -> Optional[str]:
        """"vvvv:pppp" in hex, as lsusb shows it."""
        return None if self.vid is None or self.pid is None else f"{self.vid:04x}:{self.pid:04x}"


def com_mappings(environ: Optional[Mapping[str, str]] = None) -> Dict[int, str]:
    """{n: value} for every KEL900_COM<n> that is set and not empty."""
    environ = os.environ if environ is None else environ
    mappings = {}
    for variable, value in environ.items():
        match = _COM_VARIABLE.fullmatch(variable)
        if match and value:
            mappings[int(match.group(1))] = value
    return mappings


def _natural_key(name: str):
    return [int(part) if part.isdigit() else part for part in re.split(r"([0-9]+)", name)]


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as attribute:
            return attribute.read().strip() or None
    except OSError:
        return None


def _link_name(path: str) -> Optional[str]:
    return os.path.basename(os.path.realpath(path)) if os.path.lexists(path) else None


def _usb_device(folder: str, top: str) -> Optional[str]:
    """The USB device folder (the one with idVendor) at or above `folder`, below `top`."""
    while folder.startswith(top) and folder != top:
        if os.path.isfile(os.path.join(folder, "idVendor")):
            return folder
        folder = os.path.dirname(folder)
    return None


def _is_placeholder(tty: str) -> bool:
    # The 8250 driver registers ttyS ports with no UART behind them: their type is 0 (unknown).
    return _read(os.path.join(tty, "type")) == "0"


def _by_id_links(root: str) -> Dict[str, List[str]]:
    """tty name -> its /dev/serial/by-id links (as paths on the machine, not under `root`)."""
    folder = os.path.join(root, "dev", "serial", "by-id")
    links: Dict[str, List[str]] = {}
    try:
        entries = sorted(os.listdir(folder))
    except OSError:
        return links
    for entry in entries:
        target = _link_name(os.path.join(folder, entry))
        if target:
            links.setdefault(target, []).append(f"/dev/serial/by-id/{entry}")
    return links


def _resolve(value: str, root: str, by_id: Dict[str, List[str]]) -> str:
    """The tty name (or the value itself) a KEL900_COM<n> value names, following links under `root`."""
    if "://" in value:
        return value
    for name, links in by_id.items():
        if value in links:
            return name
    real_root = os.path.realpath(root)
    real = os.path.relpath(os.path.realpath(os.path.join(real_root, value.lstrip("/"))), real_root)
    return "/" + real if real.startswith("dev" + os.sep) else value


def _linux_ports(root: str, environ: Mapping[str, str]) -> List[PortInfo]:
    class_folder = os.path.join(root, "sys", "class", "tty")
    sys_top = os.path.realpath(os.path.join(root, "sys"))
    by_id = _by_id_links(root)
    mappings = com_mappings(environ)
    resolved = {number: _resolve(value, root, by_id) for number, value in mappings.items()}
    try:
        names = sorted(os.listdir(class_folder), key=_natural_key)
    except OSError:
        names = []
    ports: List[PortInfo] = []
    for name in names:
        tty = os.path.join(class_folder, name)
        device_link = os.path.join(tty, "device")
        if not os.path.lexists(device_link) or _is_placeholder(tty):
            continue  # virtual consoles, ptys and empty 8250 slots have no device behind them
        device_folder = os.path.realpath(device_link)
        usb = _usb_device(device_folder, sys_top)
        vid = pid = None
        if usb:
            vid = int(_read(os.path.join(usb, "idVendor")) or "0", 16)
            pid = int(_read(os.path.join(usb, "idProduct")) or "0", 16)
        device = f"/dev/{name}"
        numbers = {n for n, target in resolved.items() if target in (name, device)}
        default = re.fullmatch(r"ttyS([0-9]+)", name)  # COM n is /dev/ttyS<n-1> while KEL900_COM<n> is unset
        if default and int(default.group(1)) + 1 not in mappings:
            numbers.add(int(default.group(1)) + 1)
        ports.append(PortInfo(
            device=device,
            name=name,
            by_id=tuple(by_id.get(name, ())),
            driver=_link_name(os.path.join(device_link, "driver")),
            vid=vid,
            pid=pid,
            manufacturer=_read(os.path.join(usb, "manufacturer")) if usb else None,
            product=_read(os.path.join(usb, "product")) if usb else None,
            serial_number=_read(os.path.join(usb, "serial")) if usb else None,
            com=tuple(sorted(numbers)),
        ))
    listed = {port.name for port in ports} | {port.device for port in ports}
    # Ports the variables name that sysfs does not list: ptys, links to them, network ports.
    others: Dict[str, List[int]] = {}
    for number, target in sorted(resolved.items()):
        if target not in listed:
            others.setdefault(mappings[number], []).append(number)
    for value, numbers in others.items():
        ports.append(PortInfo(device=value, name=os.path.basename(value) if "://" not in value else value,
                              com=tuple(numbers)))
    return ports


def _windows_ports(environ: Mapping[str, str]) -> List[PortInfo]:
    import winreg  # noqa: PLC0415 (Windows only)

    names = []
    try:
        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"HARDWARE\DEVICEMAP\SERIALCOMM") as key:
            index = 0
            while True:
                try:
                    _, value, _ = winreg.EnumValue(key, index)
                except OSError:
                    break
                names.append(str(value))
                index += 1
    except OSError:
        pass
    mappings = com_mappings(environ)
    ports = []
    for name in sorted(names, key=_natural_key):
        number = int(name[3:]) if name.upper().startswith("COM") and name[3:].isdigit() else None
        numbers = [n for n, value in mappings.items() if value.upper().lstrip("\\.") == name.upper()]
        if number is not None and number not in mappings:
            numbers.append(number)
        ports.append(PortInfo(device=name, name=name, com=tuple(sorted(numbers))))
    return ports


def list_ports(root: str = "/", environ: Optional[Mapping[str, str]] = None) -> List[PortInfo]:
    """The serial ports of this machine, with the COM numbers the KEL900_COM<n> variables give them.

    On Linux every tty in sysfs with a device behind it (USB adapters with their vendor:product,
    manufacturer, product and serial number), and its /dev/serial/by-id links, read below `root` (a
    copy of a sysfs tree works as well). A KEL900_COM<n> that names something sysfs does not list (a
    pty, a link to one, a network port) is listed too, under its value. On Windows the system's COM
    ports (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM)."""
    environ = os.environ if environ is None else environ
    if sys.platform == "win32":
        return _windows_ports(environ)
    return _linux_ports(root, environ)
