# SPDX-License-Identifier: MIT
"""The binding's view of the library: every export declared, one version, the search for the file."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import kel900
from conftest import CHECKOUT, PYTHON_DIR


def test_declarations_match_the_export_list():
    with open(os.path.join(CHECKOUT, "src", "api", "kel900.def")) as listing:
        exports = re.findall(r"^\s+(\w+)\s+@\d+", listing.read(), re.MULTILINE)
    assert exports and sorted(kel900.SIGNATURES) == sorted(exports)
    library = kel900.load()
    for name in exports:  # each one resolves in the loaded library
        assert getattr(library, name).argtypes == kel900.SIGNATURES[name][1]
    by_name = re.findall(r"^\s+(\w+)\s*$", listing_text(), re.MULTILINE)
    assert by_name and sorted(kel900.HANDLE_SIGNATURES) == sorted(by_name)
    for name in by_name:
        assert getattr(library, name).argtypes == kel900.HANDLE_SIGNATURES[name][1]


def listing_text():
    with open(os.path.join(CHECKOUT, "src", "api", "kel900.def")) as listing:
        return listing.read()


def test_version_is_the_projects():
    with open(os.path.join(CHECKOUT, "CMakeLists.txt")) as cmake:
        project_version = re.search(r"project\(kel900\s+VERSION\s+([0-9.]+)", cmake.read()).group(1)
    assert kel900.__version__ == project_version


def _load_in_fresh_interpreter(package_parent, environment, argument=""):
    """Runs kel900.load() in a new interpreter; returns (exit status, output)."""
    code = ("import kel900\n"
            "try:\n"
            f"    kel900.load({argument}); print('loaded', kel900.loaded_path())\n"
            "except kel900.LibraryNotFoundError as error:\n"
            "    print(error); raise SystemExit(3)\n")
    run = subprocess.run([sys.executable, "-c", code], cwd=package_parent, env=environment,
                         capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout + run.stderr


@pytest.fixture
def plain_environment():
    environment = dict(os.environ)
    environment.pop("KEL900_LIBRARY", None)
    environment.pop("PYTHONPATH", None)
    return environment


def test_a_given_path_is_the_only_place_tried(tmp_path, plain_environment):
    missing = str(tmp_path / "nowhere" / "libkel900.so")
    status, output = _load_in_fresh_interpreter(PYTHON_DIR, plain_environment, repr(missing))
    assert status == 3 and f"explicit path: {missing}" in output and "package folder" not in output
    plain_environment["KEL900_LIBRARY"] = missing
    status, output = _load_in_fresh_interpreter(PYTHON_DIR, plain_environment)
    assert status == 3 and f"KEL900_LIBRARY: {missing}" in output and "package folder" not in output


def test_search_names_every_place_then_finds_the_package_folder_copy(tmp_path, plain_environment):
    # A copy of the package outside any checkout: nothing in its folder, no build tree above it.
    shutil.copytree(os.path.join(PYTHON_DIR, "kel900"), tmp_path / "kel900")
    status, output = _load_in_fresh_interpreter(str(tmp_path), plain_environment)
    assert status == 3, output
    for place in ("package folder", "installed (ctypes.util.find_library)", "checkout build tree"):
        assert place in output
    kel900.load()
    shutil.copy(kel900.loaded_path(), tmp_path / "kel900")
    status, output = _load_in_fresh_interpreter(str(tmp_path), plain_environment)
    assert status == 0 and f"loaded {tmp_path / 'kel900'}" in output, output


def test_the_checkouts_build_tree_comes_before_an_installed_copy(tmp_path, plain_environment):
    # An "installed" copy that ctypes.util.find_library finds (through LD_LIBRARY_PATH), as a stale
    # install would be: outside the checkout it is what loads, inside it the build tree wins.
    kel900.load()
    installed = tmp_path / "installed"
    installed.mkdir()
    for name in ("libkel900.so", "libkel900.so.1"):
        shutil.copy(kel900.loaded_path(), installed / name)
    plain_environment["LD_LIBRARY_PATH"] = str(installed)
    outside = tmp_path / "outside"
    shutil.copytree(os.path.join(PYTHON_DIR, "kel900"), outside / "kel900")
    status, output = _load_in_fresh_interpreter(str(outside), plain_environment)
    if status != 0 or str(installed) not in output:
        pytest.skip(f"ctypes.util.find_library does not see LD_LIBRARY_PATH here: {output}")
    status, output = _load_in_fresh_interpreter(PYTHON_DIR, plain_environment)
    assert status == 0 and f"loaded {os.path.join(CHECKOUT, 'build')}" in output, output


def test_library_path_names_the_file_a_bare_name_resolved_to(tmp_path, plain_environment):
    kel900.load()
    plain_environment["LD_LIBRARY_PATH"] = os.path.dirname(kel900.loaded_path())
    name = os.path.basename(kel900.loaded_path())
    code = f"import kel900; print(kel900.library_path({name!r}))"
    run = subprocess.run([sys.executable, "-c", code], cwd=PYTHON_DIR, env=plain_environment,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip() == os.path.abspath(kel900.loaded_path())
