# SPDX-License-Identifier: MIT
"""The newcomer's path: pip installs the package offline into a fresh virtual environment, and the
Python example runs from it against the standalone simulator.

usage: check_pip_install.py   (KEL900_LIBRARY and KEL900_SIM name the built library and kel900-sim)
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conftest import CHECKOUT, PYTHON_DIR, Simulator  # noqa: E402


def run(*command, **options):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, timeout=120, **options)


def main():
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "python")  # pip builds in the tree: keep the checkout clean
        shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "tests", "build",
                                                                          "*.egg-info"))
        environment = os.path.join(folder, "venv")
        # --system-site-packages: Debian's setuptools builds the package; nothing comes from an index.
        run(sys.executable, "-m", "venv", "--system-site-packages", environment)
        python = os.path.join(environment, "bin", "python")
        run(python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation", source)
        installed = run(python, "-c", "import kel900; print(kel900.__file__, kel900.__version__)",
                        cwd=folder, capture_output=True, text=True).stdout
        assert installed.startswith(os.path.join(environment, "lib")), installed

        simulator = Simulator(folder, "--time-scale", "20")
        try:
            example = os.path.join(CHECKOUT, "examples", "python", "analog_and_motor.py")
            simulator.control("adc 3 2345")
            output = run(python, example, simulator.link, cwd=folder, capture_output=True, text=True).stdout
        finally:
            simulator.stop()
        expected = ("analog channel 3: 2345\n"
                    "motor 0 at 200\n"
                    "the controller says: KEL900-X reports error: No such port (code 4)\n")
        assert output == expected, output
    print("pip install and the example: ok")


if __name__ == "__main__":
    main()
