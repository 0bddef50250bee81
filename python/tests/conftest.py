# SPDX-License-Identifier: MIT
"""Fixtures: the standalone simulator on a pty, and the checkout's paths.

KEL900_LIBRARY and KEL900_SIM name the library and kel900-sim (the test run sets both); without them
the library is found by the binding's own search and kel900-sim in the newest build folder or on PATH.
"""
import glob
import os
import shutil
import subprocess
import sys

import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKOUT = os.path.dirname(PYTHON_DIR)
SYSFS_FIXTURE = os.path.join(CHECKOUT, "tests", "tools", "fixtures", "sysfs")
sys.path.insert(0, PYTHON_DIR)  # the package of this checkout, not an installed copy


def _simulator_program():
    if os.environ.get("KEL900_SIM"):
        return os.environ["KEL900_SIM"]
    built = sorted(glob.glob(os.path.join(CHECKOUT, "build", "*", "sim", "kel900-sim")), key=os.path.getmtime)
    return built[-1] if built else shutil.which("kel900-sim") or "kel900-sim"


class Simulator:
    """kel900-sim serving on a pty linked at `link`, with its control FIFO and its line log."""

    def __init__(self, folder, *options):
        self.link = os.path.join(folder, "com")
        self.control_path = os.path.join(folder, "control")
        self.log_path = os.path.join(folder, "lines.log")
        self.process = subprocess.Popen(
            [_simulator_program(), "--link", self.link, "--control", self.control_path,
             "--log-file", self.log_path, *options],
            stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline()
        if "serving on" not in ready:
            self.stop()
            raise RuntimeError(f"kel900-sim did not start: {ready!r}")

    def control(self, *commands):
        with open(self.control_path, "w") as fifo:
            fifo.write("".join(command + "\n" for command in commands))

    def lines(self):
        """The lines received so far, without their time stamps."""
        try:
            with open(self.log_path) as log:
                return [line.split(" ", 1)[1].rstrip("\n")[1:-1] for line in log if " " in line]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


@pytest.fixture
def simulator(tmp_path):
    sim = Simulator(str(tmp_path), "--time-scale", "20")
    yield sim
    sim.stop()
