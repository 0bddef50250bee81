#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The full test run: installs what it needs (Debian 12), then builds and tests
#   1. the Linux library, simulator and tools, and runs every test (unit, integration over a pty
#      against the simulator, ABI);
#   2. the same tests in an AddressSanitizer + UndefinedBehaviorSanitizer build (with the portable
#      POSIX fallbacks), and in a ThreadSanitizer build, and the fuzz targets replay their corpora;
#   3. the packages: an install into a temporary prefix and the Debian packages, with an outside
#      consumer, the README's C snippet built against them and run against the simulator, and
#      kel900-mqtt's unit started from its packages in a fresh Debian root (as root only);
#      clang-format and clang-tidy over the tree (scripts/lint.sh; beside the Wine tests when the
#      Windows part runs);
#   4. the Windows DLLs and tools (i686, x86_64): export tables and the tests under Wine, and the
#      Windows ZIP made from those same builds;
#   5. the README's commands in a fresh minimal Debian root (tests/fresh/run.sh; as root only):
#      from the Linux build on, beside the rest, when the Windows part runs, else after the packages.
#   Each build after the first is made beside the tests of the one before it (niced).
# Usage: scripts/test.sh [--linux-only]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh "$@"
mkdir -p build

# Each step's heading carries the run's time so far and the CPU time (user, system) its finished
# commands took, so that a slow step shows in the log.
step() {
  local cpu
  times >build/.times  # in this shell: a command substitution would count its own children
  cpu=$(tail -n 1 build/.times)
  printf '== %s [%dm%02ds; CPU %s]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)) "$cpu"
}

jobs=$(nproc)
test_jobs=$((jobs < 4 ? 4 : jobs))  # the integration tests mostly wait on the simulator

# Configures and builds build/NAME with the tests.
build_linux() {  # name, extra cmake args...
  local dir=build/$1
  shift
  cmake -S . -B "$dir" -G Ninja -DKEL900_BUILD_TESTING=ON "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
}
test_linux() {  # name
  ctest --test-dir "build/$1" -j "$test_jobs" --output-on-failure --timeout 180
}
# The next build runs beside the tests before it, niced: the tests mostly wait on the line and the
# build takes the CPU they leave. Its output goes to build/NAME-build.log, shown if it fails.
declare -A build_pids
background_build() {  # name, command...
  local name=$1
  shift
  (renice -n 10 -p "$BASHPID" >/dev/null; "$@") >"build/$name-build.log" 2>&1 &
  build_pids[$name]=$!
}
await_build() {  # name
  if ! wait "${build_pids[$1]}"; then
    echo "== failed: the $1 build (build/$1-build.log):"
    tail -n 60 "build/$1-build.log"
    exit 1
  fi
}

# The benchmarks and the examples are not tests: the sanitizer builds leave them out, and kel900-mqtt,
# whose broker tests run in the plain build only (its parser runs sanitized in the fuzz step).
sanitizer_build_options=(-DKEL900_BUILD_BENCH=OFF -DKEL900_BUILD_EXAMPLES=OFF -DKEL900_MQTT=OFF)
# The ASan build also takes the portable POSIX fallbacks (pipe wake-up, no CMSPAR, a condition
# variable instead of the futex, no version script), so that they run every test, sanitized, without
# a build of their own; the plain and TSan builds run the Linux calls.
asan_build=(build_linux linux-asan -DCMAKE_BUILD_TYPE=Debug -DKEL900_SANITIZE=ON -DKEL900_PORTABLE_POSIX=ON
            "${sanitizer_build_options[@]}")
tsan_build=(build_linux linux-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL900_TSAN=ON
            "${sanitizer_build_options[@]}" -DKEL900_PANEL=OFF)  # the panel's tests do not run under TSan
fuzz_build() {
  CXX=clang++ cmake -S . -B build/linux-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL900_FUZZ=ON >/dev/null
  ninja -C build/linux-fuzz -j "$jobs" fuzz_targets
}

windows=no
if [[ "${1:-}" != "--linux-only" && -x scripts/build-windows.sh ]]; then windows=yes; fi
# The fresh root builds the library and tools twice (the demo, the install section) and waits on
# Debian's archive: with the Windows part it runs from the start, niced, beside everything else,
# and is awaited after the Wine tests.
fresh_root() {
  if [[ $(id -u) != 0 ]]; then
    echo "== fresh root: skipped (needs root)"
    return 0
  fi
  nice -n 10 tests/fresh/run.sh build/fresh
}

step "Linux build and tests"
build_linux linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ $windows == yes ]]; then
  fresh_root >build/fresh.log 2>&1 &
  fresh_pid=$!
fi
background_build linux-asan "${asan_build[@]}"
test_linux linux
step "Packages: install, Debian packages, outside consumers"
scripts/package.sh --linux-only >/dev/null
tests/consumer/run.sh build/pkg
# kel900-mqtt's packages in a fresh root: its unit's ExecStart as the unit's user.
if [[ $(id -u) == 0 ]]; then nice -n 10 tests/fresh/service.sh build/packages; fi
# The house tools take minutes of CPU; with the Windows part they run beside the Wine tests, which
# mostly wait on the line (niced, so that the tests get the CPU when they need it).
if [[ $windows == no ]]; then
  step "House tools: clang-format and clang-tidy over the tree"
  scripts/lint.sh build/lint
  step "The README in a fresh Debian root"
  fresh_root
fi
step "Linux sanitizer build (ASan + UBSan, the portable POSIX fallbacks) and tests"
await_build linux-asan
background_build linux-tsan "${tsan_build[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  test_linux linux-asan
step "Linux ThreadSanitizer build and tests (the receive thread against the caller)"
await_build linux-tsan
background_build linux-fuzz fuzz_build
if [[ $windows == yes ]]; then background_build windows scripts/build-windows.sh build/win32 build/win64; fi
TSAN_OPTIONS=halt_on_error=1 test_linux linux-tsan
step "Fuzz targets (clang, libFuzzer): their regression corpora"
await_build linux-fuzz
ctest --test-dir build/linux-fuzz -R '^fuzz\.' --output-on-failure

if [[ $windows == yes ]]; then
  step "Windows DLLs and Wine tests"
  await_build windows
  mkdir -p build/lint
  nice -n 10 scripts/lint.sh build/lint >build/lint.log 2>&1 &
  lint_pid=$!
  wine_status=0
  tests/windows/run_wine_tests.sh build/win32 build/win64 build/linux || wine_status=$?
  lint_status=0
  wait "$lint_pid" || lint_status=$?
  step "House tools: clang-format and clang-tidy over the tree (beside the Wine tests)"
  cat build/lint.log
  fresh_status=0
  wait "$fresh_pid" || fresh_status=$?
  step "The README in a fresh Debian root (beside everything since the Linux build)"
  cat build/fresh.log
  if ((wine_status != 0 || lint_status != 0 || fresh_status != 0)); then
    echo "== failed: the Wine tests (exit $wine_status), the house tools (exit $lint_status)" \
         "or the fresh root (exit $fresh_status)"
    exit 1
  fi
  step "Windows ZIP"
  KEL900_WINDOWS_BUILDS="build/win32 build/win64" scripts/package.sh --windows-only >/dev/null
  tests/consumer/check_windows_zip.sh "$(ls build/packages/kel900-*-windows.zip | tail -n 1)" build/linux/sim/kel900-sim
fi
step "all tests passed"
