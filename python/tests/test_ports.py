# SPDX-License-Identifier: MIT
"""kel900.list_ports against the fixture sysfs tree that kelctl's test reads too."""
import kel900
from conftest import SYSFS_FIXTURE

FTDI_LINK = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ1-if00-port0"
ENVIRONMENT = {
    "KEL900_COM3": FTDI_LINK,            # by its by-id link
    "KEL900_COM5": "/dev/ttyACM0",       # by its device
    "KEL900_COM7": "/tmp/kel-com7",      # a pty link sysfs does not know
    "KEL900_COM9": "socket://lab-server:4001",
    "KEL900_COM2": "",                   # empty: not a mapping
    "KEL900_COMX": "/dev/ttyUSB1",       # not a COM variable
}


def test_ports_with_their_attributes_and_com_numbers():
    ports = {port.device: port for port in kel900.list_ports(SYSFS_FIXTURE, ENVIRONMENT)}
    assert list(ports) == ["/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1",
                           "/tmp/kel-com7", "socket://lab-server:4001"]  # no tty0, console, empty ttyS1
    ftdi = ports["/dev/ttyUSB0"]
    assert (ftdi.driver, ftdi.usb_id, ftdi.manufacturer, ftdi.product, ftdi.serial_number, ftdi.by_id,
            ftdi.com) == ("ftdi_sio", "0403:6001", "FTDI", "FT232R USB UART", "A600XYZ1", (FTDI_LINK,), (3,))
    acm = ports["/dev/ttyACM0"]  # the tty hangs off the USB interface, one level below the device
    assert (acm.driver, acm.usb_id, acm.manufacturer, acm.product, acm.serial_number, acm.com) == (
        "cdc_acm", "2341:0043", "Arduino (www.arduino.cc)", None, "85736323838351F0E1C1", (5,))
    ch340 = ports["/dev/ttyUSB1"]  # attributes the adapter lacks stay None
    assert (ch340.driver, ch340.usb_id, ch340.manufacturer, ch340.product, ch340.serial_number, ch340.com) == (
        "ch341", "1a86:7523", None, "USB Serial", None, ())
    uart = ports["/dev/ttyS0"]  # COM1 by default while KEL900_COM1 is unset
    assert (uart.driver, uart.usb_id, uart.by_id, uart.com) == ("serial", None, (), (1,))
    assert ports["/tmp/kel-com7"].com == (7,) and ports["socket://lab-server:4001"].com == (9,)


def test_a_set_variable_takes_the_default_com_number_away():
    ports = {port.device: port for port in kel900.list_ports(SYSFS_FIXTURE, {"KEL900_COM1": "/dev/ttyUSB1"})}
    assert ports["/dev/ttyS0"].com == () and ports["/dev/ttyUSB1"].com == (1,)


def test_no_sysfs_no_ports(tmp_path):
    assert kel900.list_ports(str(tmp_path), {}) == []
