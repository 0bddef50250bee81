#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Inside the fresh root (tests/fresh/run.sh), from the checkout, as root: the README's commands as a
# new user types them, each block run as it stands in README.md, and what each must show.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
failures=0
fail() { echo "FAIL fresh root: $*"; failures=$((failures + 1)); }
step() { echo "== fresh root: $*"; }
# The fenced block after the marker line <!-- test: NAME --> in README.md.
readme_block() { awk -v marker="<!-- test: $1 -->" '$0 == marker { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next } inside { print }' README.md; }
# Runs README block NAME with bash in DIR; its output goes to $work/NAME.out and, on failure, here.
run_block() {  # name, dir
  readme_block "$1" >"$work/$1"
  [[ -s $work/$1 ]] || { fail "README.md has no block <!-- test: $1 -->"; return 1; }
  if ! (cd "$2" && bash -euo pipefail "$work/$1") >"$work/$1.out" 2>&1; then
    fail "README block $1"
    tail -n 40 "$work/$1.out"
    return 1
  fi
}
expect_in() {  # description, file, text
  if grep -qF -- "$3" "$2"; then echo "ok   $1"; else fail "$1: no \"$3\" in:"; tail -n 20 "$2"; fi
}
expect_output() {  # description, text, command...
  local what=$1 text=$2
  shift 2
  "$@" >"$work/command.out" 2>&1 || true
  expect_in "$what" "$work/command.out" "$text"
}
source scripts/lib/simulator.sh
start_simulator() {  # link
  sim_start "$work/sim.out" "$work/sim.out" 5 kel900-sim --link "$1" ||
    fail "kel900-sim did not start: $(cat "$work/sim.out")"
}

step "a plain configure with a compiler and CMake alone"
apt-get update -qq >/dev/null
apt-get install -qq cmake g++ >"$work/plain.log" 2>&1 || { fail "apt-get install cmake g++"; tail -n 20 "$work/plain.log"; }
if cmake -S . -B build/plain >"$work/plain.out" 2>&1; then
  expect_in "the summary says why the tests are left out" "$work/plain.out" "KEL900_BUILD_TESTING, the tests (left out: needs GoogleTest"
  expect_in "the summary says why RFC 2217 is left out" "$work/plain.out" "KEL900_RFC2217, rfc2217:// network ports (libtelnet) (left out"
  expect_in "the summary says why kelctl is left out" "$work/plain.out" "KEL900_KELCTL, kelctl, the command-line tool (left out"
else
  fail "cmake -S . -B build/plain with a compiler and CMake alone"
  tail -n 30 "$work/plain.out"
fi
rm -rf build/plain

step "scripts/demo.sh"
if scripts/demo.sh >"$work/demo.out" 2>&1; then
  expect_in "the demo reads port A" "$work/demo.out" '"PRA"'
  expect_in "the demo ends" "$work/demo.out" "demo done"
else
  fail "scripts/demo.sh"
  tail -n 40 "$work/demo.out"
fi

step "the install section"
if run_block install.sh .; then
  expect_in "the configure summary names what is left out" "$work/install.sh.out" "KEL900_PANEL"
  expect_output "kelctl is on PATH" "kelctl " kelctl --version
  expect_output "kelctl runs from the install" "value=0" kelctl --sim PRA
  # Nothing listens on port 1: with RFC 2217 built in, the open fails on the connect.
  expect_output "the installed library has RFC 2217" "cannot connect" \
    env KEL900_DEBUG=1 KEL900_COM9=rfc2217://127.0.0.1:1 kelctl --port 9 PRA
  readme_block hello.c >"$work/hello.c"
  step "the README's C snippet, with pkg-config"
  if run_block hello.sh "$work"; then expect_in "hello with pkg-config" "$work/hello.sh.out" "port A = 0"; fi
  step "the README's CMakeLists.txt"
  mkdir -p "$work/cmake"
  readme_block CMakeLists.txt >"$work/cmake/CMakeLists.txt"
  cp "$work/hello.c" "$work/cmake/"
  if cmake -S "$work/cmake" -B "$work/cmake/build" >"$work/cmake.out" 2>&1 &&
     cmake --build "$work/cmake/build" >>"$work/cmake.out" 2>&1; then
    start_simulator /tmp/com7
    expect_output "hello with find_package(kel900)" "port A = 0" env KEL900_COM7=/tmp/com7 "$work/cmake/build/hello"
    kill "$sim_pid"
  else
    fail "the README's CMakeLists.txt against the install"
    tail -n 30 "$work/cmake.out"
  fi
fi

step "the Python package: pip install ./python in a virtual environment"
if run_block python-install.sh .; then
  start_simulator /tmp/com7
  if run_block python-use.sh .; then
    expect_in "the binding loads the installed library" "$work/python-use.sh.out" "/usr/local/lib/libkel900.so.1"
    # The block's last line prints command("PRA"): port A's value, 0 at power-on.
    if [[ $(tail -n 1 "$work/python-use.sh.out") == 0 ]]; then echo "ok   the binding reads port A"; else
      fail "the binding reads port A: $(tail -n 3 "$work/python-use.sh.out")"
    fi
  fi
  kill "$sim_pid"
fi

rm -rf "$work"
if ((failures > 0)); then
  echo "== fresh root: $failures checks failed"
  exit 1
fi
echo "== fresh root: the README's commands work"
