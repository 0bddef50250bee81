"""The Python binding against the real library and the standalone simulator on a pty."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import kel900  # noqa: E402

SIMULATOR = os.environ.get("KEL900_SIM", "kel900-sim")


class BindingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        link = os.path.join(cls.dir.name, "com7")
        cls.sim = subprocess.Popen([SIMULATOR, "--link", link], stdout=subprocess.PIPE, text=True)
        ready = cls.sim.stdout.readline()  # the readiness line
        if "serving on" not in ready:
            raise RuntimeError(f"simulator did not start: {ready!r}")
        os.environ["KEL900_COM7"] = link
        cls.lib = kel900.load()

    @classmethod
    def tearDownClass(cls):
        cls.sim.terminate()
        cls.sim.wait(timeout=10)
        cls.dir.cleanup()

    def test_every_export_is_declared(self):
        self.assertEqual(len(kel900.SIGNATURES), 44)

    def test_command_round_trip_and_errors(self):
        kel900.open_port(7)
        try:
            kel900.command("PCA255")  # port A all outputs
            kel900.command("PWA170")
            self.assertEqual(kel900.command("PRA"), 170)
            with self.assertRaises(kel900.Kel900Error) as raised:
                kel900.command("XYZ")
            self.assertEqual(raised.exception.code, 1)
            self.assertEqual(raised.exception.message, "KEL900-X reports error: Syntax error")
            buffer = kel900.ctypes.create_string_buffer(86)
            self.assertEqual(self.lib.KelGetErrorMessageVb(buffer), 1)
            self.assertEqual(buffer.value, b"KEL900-X reports error: Syntax error")
        finally:
            kel900.close_port()
        with self.assertRaises(kel900.Kel900Error) as raised:
            kel900.close_port()
        self.assertEqual(raised.exception.code, 35)

    def test_doubles_reach_motor_speed(self):
        kel900.open_port(7)
        try:
            started = time.monotonic()
            self.assertEqual(self.lib.MotorSpeed(0, 20000.0, 0, 4.0), 0)  # too fast for this factor
            self.assertEqual(kel900.status()[0], 42)
            self.assertLess(time.monotonic() - started, 5)
        finally:
            kel900.close_port()


if __name__ == "__main__":
    unittest.main()
