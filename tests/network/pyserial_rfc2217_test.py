#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# kel900-sim --rfc2217 against pySerial's own RFC 2217 client (Debian's python3-serial): commands
# go through at two rates, and the modem lines read as a device server tells them.
#
# Usage: pyserial_rfc2217_test.py path/to/kel900-sim
import re
import subprocess
import sys
import time
import unittest

import serial

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "kel900-sim"


class Rfc2217Client(unittest.TestCase):
    def setUp(self):
        self.sim = subprocess.Popen([SIM, "--rfc2217", "0"], stdout=subprocess.PIPE, text=True)
        line = self.sim.stdout.readline()
        match = re.search(r"rfc2217://(\S+)", line)
        self.assertIsNotNone(match, line)
        self.url = f"rfc2217://{match.group(1)}"

    def tearDown(self):
        self.sim.terminate()
        self.sim.wait(timeout=10)
        self.sim.stdout.close()

    def exchange(self, port, line):
        port.reset_input_buffer()
        port.write(line.encode() + b"\r")
        reply = b""
        while not reply.endswith(b">"):
            byte = port.read(1)
            self.assertTrue(byte, f"no prompt after {line!r}: {reply!r}")
            reply += byte
        return reply.decode()

    def lines(self, port, expected):
        # A notification may come just after the answer to the request that changed the lines.
        deadline = time.monotonic() + 2
        while True:
            seen = (port.cd, port.dsr, port.cts)
            if seen == expected or time.monotonic() > deadline:
                return seen
            time.sleep(0.05)

    def test_commands_at_two_rates_and_the_modem_lines(self):
        for baud in (9600, 19200):
            with self.subTest(baud=baud), serial.serial_for_url(self.url, baudrate=baud, timeout=3) as port:
                self.assertIn("0", self.exchange(port, "PRA"))
                # CD and DSR follow our DTR, CTS our RTS; RI is never on.
                self.assertEqual((port.cd, port.dsr, port.cts, port.ri), (True, True, True, False))
                port.dtr = False
                port.rts = False
                self.assertEqual(self.lines(port, (False, False, False)), (False, False, False))
                port.dtr = True
                self.assertEqual(self.lines(port, (True, True, False)), (True, True, False))


if __name__ == "__main__":
    unittest.main(verbosity=2)
