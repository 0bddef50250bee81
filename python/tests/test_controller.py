# SPDX-License-Identifier: MIT
"""Controller against the standalone simulator on a pty, through the real library."""
import builtins
import ctypes
import os
import threading
import time

import pytest

import kel900
from conftest import Simulator


@pytest.fixture
def kel(simulator):
    with kel900.Controller(simulator.link) as controller:
        yield controller


def test_commands_readings_and_the_lines_sent(simulator, kel):
    assert kel.command("PCA255") is None  # no reading: not a stale value
    assert kel.command("PWA170") is None
    assert kel.command("PRA") == 170
    assert kel.read_port_a() == 170  # no mask yet: a raw PCA does not set it
    kel.configure_port_a(255)
    assert kel.read_port_a() == 0  # every bit an output: all masked
    kel.write_port_a(5)
    assert simulator.lines() == ["PCA255", "PWA170", "PRA", "PRA", "PCA255", "PRA", "PWA5"]


def test_a_device_path_opens_by_its_name_and_a_com_number_by_its_variable(simulator, monkeypatch):
    before = {k: v for k, v in os.environ.items() if k.startswith("KEL900_COM")}
    with kel900.Controller(simulator.link) as by_path:
        assert (by_path.port, by_path.name) == (0, simulator.link)
        assert by_path.read_port_a() is not None
    # The library opens the name itself: no KEL900_COM<n> is set for it.
    assert {k: v for k, v in os.environ.items() if k.startswith("KEL900_COM")} == before
    monkeypatch.setenv("KEL900_COM12", simulator.link)
    for port in (12, "12", "com12", "COM12"):
        with kel900.Controller(port, baud=19200) as by_number:
            assert (by_number.port, by_number.name, by_number.baud_rate) == (12, "COM12", 19200)
    with pytest.raises(kel900.PortError) as raised:
        kel900.Controller(0)
    assert raised.value.code == 36
    with pytest.raises(ValueError):
        kel900.Controller(simulator.link + "\0x")
    with pytest.warns(DeprecationWarning):
        assert kel900.com_number_for(12) == 12


def test_controller_error_reply(kel):
    with pytest.raises(kel900.DeviceError) as raised:
        kel.command("XYZ")
    assert (raised.value.code, raised.value.message) == (1, "KEL900-X reports error: Syntax error")
    assert kel.status() == (1, "KEL900-X reports error: Syntax error")
    # The Controller is a controller of its own: the default one of the raw exports is untouched.
    buffer = ctypes.create_string_buffer(86)
    assert kel900.load().KelGetErrorMessageVb(buffer) == 1
    assert buffer.value != b"KEL900-X reports error: Syntax error"


@pytest.mark.parametrize("text", ["?", "?PRA", "help", "HELP me"])
def test_help_requests_are_refused_before_sending(simulator, kel, text):
    with pytest.raises(ValueError, match="help requests"):
        kel.command(text)
    assert simulator.lines() == []


def test_argument_errors_raise_their_family(simulator, kel):
    with pytest.raises(kel900.RangeError) as raised:
        kel.address_kelnet(40, 1)
    assert raised.value.code == 30
    started = time.monotonic()
    with pytest.raises(kel900.RangeError) as raised:
        kel.motor_speed(0, 20000.0, 0, 4.0)  # doubles reach MotorSpeed: too fast for this factor
    assert raised.value.code == 42 and time.monotonic() - started < 5
    with pytest.raises(ValueError):
        kel.motor_go(4)
    with pytest.raises(ValueError):
        kel.analog(3, resolution=11)
    assert simulator.lines() == []


def test_silent_controller_times_out(tmp_path):
    simulator = Simulator(str(tmp_path), "--silent")
    try:
        with kel900.Controller(simulator.link) as kel:
            started = time.monotonic()
            with pytest.raises(builtins.TimeoutError) as raised:
                kel.command("PRA")
            elapsed = time.monotonic() - started
    finally:
        simulator.stop()
    assert isinstance(raised.value, kel900.TimeoutError) and raised.value.code == 26
    assert 0.9 <= elapsed < 10
    assert simulator.lines() == ["PRA", "", "PRA"]  # the retry: a CR and the command again


def test_port_errors(tmp_path, simulator):
    missing = str(tmp_path / "no-such-tty")
    with pytest.raises(kel900.PortError) as raised:
        kel900.Controller(missing)
    assert raised.value.code == 36 and missing in str(raised.value)
    kel = kel900.Controller(simulator.link)
    with pytest.raises(kel900.PortError) as raised:  # one Controller of the process holds a port
        kel900.Controller(simulator.link)
    assert raised.value.code == 36
    kel.close()
    kel.close()  # closing twice is harmless
    with pytest.raises(kel900.PortError) as raised:
        kel.command("PRA")
    assert raised.value.code == 25
    library = kel900.load()
    assert library.PortClose() == 0 and library.KelGetError() == 35


def test_analog_readings(simulator):
    simulator.control("adc 3 1234")  # before the open, whose pause lets the simulator apply it
    with kel900.Controller(simulator.link) as kel:
        assert kel.analog(3) == 1234
        assert kel.analog_value == 1234
        assert kel.analog_generic(12, 3) == 1234


def test_motor_move_and_chip_fault(simulator):
    with kel900.Controller(simulator.link) as kel:
        kel.motor_init()
        kel.motor_trigger(True, True, True, True)
        kel.motor_speed(0, 1000.0, 0, 4.0)
        kel.motor_direction(0, positive=True)
        kel.motor_steps(0, 50)
        kel.motor_go(0)
        assert kel.motor_position(0) == 50  # bookkeeping: the target at once
        kel.motor_wait_ready(0, timeout=10)
        assert kel.motor_trigger_mask() == 15 and not kel.motor_home(0)
        kel.motor_abort(0)
        assert kel.motor_position(0) is None
    simulator.control("chip never-ready on")
    with kel900.Controller(simulator.link) as kel:
        with pytest.raises(kel900.MotorChipError) as raised:
            kel.motor_command(0, "+")
        assert raised.value.code == 40


def test_threads_share_one_controller(simulator):
    # Reads and failing commands from several threads: each failure must carry its own status, not
    # one another thread's call has just cleared.
    simulator.control("inputs A 77")
    readings, error_codes, surprises = [], [], []
    with kel900.Controller(simulator.link) as kel:

        def read_many():
            try:
                readings.extend(kel.command("PRA") for _ in range(20))
            except Exception as error:  # noqa: BLE001 - collected and reported below
                surprises.append(error)

        def fail_many():
            for _ in range(20):
                try:
                    kel.command("XYZ")
                except kel900.DeviceError as error:
                    error_codes.append(error.code)
                except Exception as error:  # noqa: BLE001
                    surprises.append(error)

        threads = [threading.Thread(target=work) for work in (read_many, fail_many) * 2]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
    assert surprises == [] and readings == [77] * 40 and error_codes == [1] * 40
    assert sorted(simulator.lines()) == ["PRA"] * 40 + ["XYZ"] * 40  # no line garbled or retried


def test_each_thread_gets_the_reading_of_its_own_command(simulator):
    # Two threads read two ports that read differently: a value read in a second hold of the lock
    # would now and then be the other thread's.
    simulator.control("inputs A 77")
    simulator.control("inputs D 5")
    results = {"PRA": [], "PRD": []}
    with kel900.Controller(simulator.link) as kel:

        def read(command):
            results[command].extend(kel.command(command) for _ in range(150))

        threads = [threading.Thread(target=read, args=(c,)) for c in ("PRA", "PRD")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
    assert set(results["PRA"]) == {77} and len(results["PRA"]) == 150
    assert set(results["PRD"]) == {5} and len(results["PRD"]) == 150


def test_controllers_on_several_ports_work_at_once(tmp_path):
    simulators = [Simulator(str(tmp_path / str(i))) for i in range(3)] if all(
        (tmp_path / str(i)).mkdir() is None for i in range(3)) else []
    try:
        for i, simulator in enumerate(simulators):
            simulator.control(f"inputs A {10 + i}")
        controllers = [kel900.Controller(simulator.link) for simulator in simulators]
        readings = {i: [] for i in range(3)}

        def read(i):
            readings[i].extend(controllers[i].command("PRA") for _ in range(50))

        threads = [threading.Thread(target=read, args=(i,)) for i in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        for controller in controllers:
            controller.close()
    finally:
        for simulator in simulators:
            simulator.stop()
    assert readings == {i: [10 + i] * 50 for i in range(3)}
