#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test run: installs what it needs (Debian 12, scripts/setup.sh), then builds and tests in
# stages, each selected by the parts it serves (the labels of the ctest entries, and two parts that
# are not ctest entries: lint and fresh):
#   unit integration network panel browser python tools mqtt sim consumer abi   the plain Linux build
#   unit integration network panel tools sim fuzz          ASan + UBSan (clang; with the fuzz targets)
#   unit integration network tools sim abi                 ThreadSanitizer
#   consumer  the Debian packages of the plain build, an install, outside consumers, kel900-mqtt's
#             unit started from its packages in a fresh Debian root (as root only); the Windows ZIP
#   lint      clang-format and clang-tidy (on the ASan tree's compile database)
#   wine abi  the Windows DLLs and tools (i686, x86_64): export tables and the tests under Wine
#   fresh     the README's commands in a fresh minimal Debian root (as root only)
# The header of a run lists its stages in order; each stage prints its time and CPU, and the run
# ends with a table of them. A build after the first runs beside the tests of the one before it
# (niced); the fresh root runs beside everything. ccache is used when it is installed.
# Usage: scripts/test.sh [--linux-only] [--only PART[,PART...]]... [--list]
#   --only: these parts only (the full run is the sum of them all); --linux-only: without wine and
#   the Windows ZIP; --list: print the stages and stop.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
source scripts/lib/ccache.sh

all_parts=(unit integration network panel browser python tools mqtt sim consumer abi fuzz lint wine fresh)
selected=()
linux_only=no
list_only=no
while (($#)); do
  case $1 in
    --linux-only) linux_only=yes ;;
    --list) list_only=yes ;;
    --only) shift; IFS=', ' read -r -a more <<<"${1:?--only takes a part}"; selected+=("${more[@]}") ;;
    --only=*) IFS=', ' read -r -a more <<<"${1#--only=}"; selected+=("${more[@]}") ;;
    *) echo "usage: scripts/test.sh [--linux-only] [--only PART[,PART...]]... [--list] (parts: ${all_parts[*]})" >&2
       exit 2 ;;
  esac
  shift
done
((${#selected[@]})) || selected=("${all_parts[@]}")
for part in "${selected[@]}"; do
  [[ " ${all_parts[*]} " == *" $part "* ]] || { echo "test.sh: no part $part (parts: ${all_parts[*]})" >&2; exit 2; }
done
if [[ $linux_only == yes ]]; then
  for i in "${!selected[@]}"; do [[ ${selected[i]} == wine ]] && unset 'selected[i]'; done
  selected=("${selected[@]}")
fi
[[ -x scripts/build-windows.sh ]] || linux_only=yes

# True when any of PARTS is selected.
wanted() {  # part...
  local part
  for part in "$@"; do [[ " ${selected[*]} " == *" $part "* ]] && return 0; done
  return 1
}
# The selected parts among PARTS, as a ctest label expression (empty when none).
labels_of() {  # part...
  local part chosen=()
  for part in "$@"; do wanted "$part" && chosen+=("$part"); done
  ((${#chosen[@]})) && echo "^($(IFS='|'; echo "${chosen[*]}"))\$"
  return 0
}

plain_labels=$(labels_of unit integration network panel browser python tools mqtt sim consumer abi)
# Not abi.so_exports: without a version script (the portable fallbacks) clang leaves the standard
# library's template instantiations exported beside the 44 names; the plain tree checks it with the
# version script, the TSan tree without one (gcc).
asan_labels=$(labels_of unit integration network panel tools sim fuzz)
tsan_labels=$(labels_of unit integration network tools sim abi)
windows_labels=$(labels_of wine abi)
windows=no
if [[ $linux_only == no ]] && wanted wine; then windows=yes; fi
zip=no
if [[ $linux_only == no ]] && wanted consumer; then windows=yes zip=yes; fi
fresh=no
if wanted fresh && [[ $(id -u) == 0 ]]; then fresh=yes; fi
[[ $windows == yes ]] || windows_labels=
# The plain tree: everything for its own tests and the packages, else the simulator the Wine tests
# serve a pty with.
plain_targets=()
if [[ -n $plain_labels ]]; then plain_targets=(all); elif [[ $windows == yes ]]; then plain_targets=(kel900-sim); fi
plain=no
if ((${#plain_targets[@]})) || wanted lint; then plain=yes; fi  # lint: its compile database
# The ASan tree: everything for its tests, the fuzz targets alone for their corpora, or only its
# configure for lint's compile database.
asan_targets=()
if [[ -n $(labels_of unit integration network panel tools sim) ]]; then asan_targets=(all)
elif wanted fuzz; then asan_targets=(fuzz_targets); fi
asan=no
if ((${#asan_targets[@]})) || wanted lint; then asan=yes; fi

mkdir -p build
stage_dir=build/stages
rm -rf "$stage_dir"
mkdir -p "$stage_dir"
jobs=$(nproc)
test_jobs=$((jobs < 4 ? 4 : jobs))  # the integration tests mostly wait on the simulator
run_start=$EPOCHREALTIME

# What each stage does, for the header and its heading.
declare -A stage_what=(
  [setup]="scripts/setup.sh: Debian packages, npm, the mingw-w64 dependencies when Windows is built"
  [fresh-root]="the README in a fresh Debian root (tests/fresh/run.sh), beside everything"
  [build-linux]="build/linux: gcc, the packages' Release with -g, prefix /usr (${plain_targets[*]:-configure only})"
  [test-linux]="ctest -L '$plain_labels' in build/linux"
  [packages]="the Debian packages of build/linux, installed and built against (tests/consumer/run.sh)"
  [build-asan]="build/linux-asan: clang, Debug, ASan + UBSan, the portable POSIX fallbacks, the fuzz targets (${asan_targets[*]:-configure only})"
  [test-asan]="ctest -L '$asan_labels' in build/linux-asan (the fuzz targets replay their corpora)"
  [build-tsan]="build/linux-tsan: gcc, RelWithDebInfo, ThreadSanitizer, no version script"
  [test-tsan]="ctest -L '$tsan_labels' in build/linux-tsan (the receive thread against the caller)"
  [build-windows]="build/win32, build/win64: the DLLs, tools and test programs (mingw-w64, Release -O2)"
  [test-windows]="ctest -L '$windows_labels' in build/win32 and build/win64 (Wine, through CMAKE_CROSSCOMPILING_EMULATOR)"
  [lint]="scripts/lint.sh: clang-format over the tree, clang-tidy on build/linux-asan's compile database (and build/linux's Linux calls)"
  [windows-zip]="the Windows ZIP of those builds, its files and consumers (tests/consumer/check_windows_zip.sh)"
)
# The stages in the order they start, "&" marking those that run beside the others.
plan=(setup)
[[ $fresh == yes ]] && plan+=("fresh-root&")
[[ $plain == yes ]] && plan+=(build-linux)
# The Windows build after the ASan one: its Wine tests, the longest stage, mostly wait on the line
# and run beside the TSan build and tests and lint (not beside the ASan tests, the slowest to
# answer, whose timing-bound tests the load would try).
background_builds=()
[[ $asan == yes ]] && background_builds+=(asan)
[[ $windows == yes ]] && background_builds+=(windows)
[[ -n $tsan_labels ]] && background_builds+=(tsan)
((${#background_builds[@]})) && plan+=("build-${background_builds[0]}&")
[[ -n $plain_labels ]] && plan+=(test-linux)
wanted consumer && plan+=(packages)
for i in "${!background_builds[@]}"; do
  ((i + 1 < ${#background_builds[@]})) && plan+=("build-${background_builds[i + 1]}&")
  ((i + 1 == ${#background_builds[@]})) && wanted lint && plan+=("lint&")
  case ${background_builds[i]} in
    asan) [[ -n $asan_labels ]] && plan+=(test-asan) ;;
    tsan) plan+=(test-tsan) ;;
    windows) [[ -n $windows_labels ]] && plan+=("test-windows&") ;;
  esac
done
[[ $zip == yes ]] && plan+=(windows-zip)
echo "== scripts/test.sh: parts ${selected[*]}$([[ $linux_only == yes ]] && echo " (Linux only)"); $jobs cores$( ((${#ccache_cmake_options[@]})) && echo ", ccache")"
if [[ $fresh == no ]] && wanted fresh; then echo "   (fresh: skipped, it needs root)"; fi
for i in "${!plan[@]}"; do
  name=${plan[i]%&}
  printf '   %2d. %-14s %s%s\n' $((i + 1)) "$name" "${stage_what[$name]}" "$([[ ${plan[i]} == *'&' ]] && echo " [beside the rest]")"
done

[[ $list_only == no ]] || exit 0

# A failing stage ends the run: the stages still running beside it are stopped, and the table shows
# how far it came.
finish() {
  local status=$?
  trap - EXIT
  stage_stop_all
  stage_table "$run_start"
  if ((status == 0)); then echo "== all tests passed"; else echo "== failed (exit $status)"; fi
  exit "$status"
}
trap finish EXIT

# Configures and builds build/NAME with the tests: cmake options, then -- and the targets.
build_tree() {  # name, cmake options..., --, targets...
  local dir=build/$1 options=()
  shift
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja -DKEL900_BUILD_TESTING=ON "${ccache_cmake_options[@]}" "${options[@]}" >/dev/null
  if (($#)); then ninja -C "$dir" -j "$jobs" "$@"; fi
}
# Every test in DIR has a label, and only labels of the run's parts.
check_labels() {  # dir
  local unlabelled label
  unlabelled=$(ctest --test-dir "$1" -N -LE . | sed -n 's/^ *Test *#[0-9]*: /  /p')
  [[ -z $unlabelled ]] || { printf 'test.sh: tests without a label in %s:\n%s\n' "$1" "$unlabelled"; return 1; }
  for label in $(ctest --test-dir "$1" --print-labels | sed -n 's/^  //p'); do
    [[ " ${all_parts[*]} " == *" $label "* ]] ||
      { echo "test.sh: label $label in $1 is none of: ${all_parts[*]}"; return 1; }
  done
}
# The tests of DIR with the labels LABELS.
test_tree() {  # dir, labels, [ctest options...]
  local dir=$1 labels=$2
  shift 2
  check_labels "$dir"
  ctest --test-dir "$dir" -L "$labels" -j "$test_jobs" --output-on-failure --timeout 180 "$@"
}

# The trees beside the plain one. The benchmarks and the examples are not tests: the sanitizer
# builds leave them out, and kel900-mqtt's broker tests run in the plain build only (its request
# parser runs sanitized in its fuzz target).
sanitizer_options=(-DKEL900_BUILD_BENCH=OFF -DKEL900_BUILD_EXAMPLES=OFF)
# The ASan tree also takes the portable POSIX fallbacks (pipe wake-up, no CMSPAR, a condition
# variable instead of the futex, no version script), so that they run every test, sanitized, without
# a build of their own; the plain and TSan builds run the Linux calls. It is clang's, so that the
# fuzz targets (libFuzzer) are built in it too, and its compile database is lint's. No precompiled
# headers: clang-tidy reads each source as it stands.
build_asan() {
  CC=clang CXX=clang++ build_tree linux-asan -DCMAKE_BUILD_TYPE=Debug -DKEL900_SANITIZE=ON -DKEL900_FUZZ=ON \
    -DKEL900_PORTABLE_POSIX=ON -DKEL900_TEST_PCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${sanitizer_options[@]}" \
    -- "${asan_targets[@]}"
}
# The TSan tree links the library without a version script (the exports by visibility alone, as
# where the linker has none), so that abi.so_exports checks that way with gcc; the plain tree checks
# the version script.
build_tsan() {
  build_tree linux-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL900_TSAN=ON -DKEL900_MQTT=OFF \
    -DKEL900_HAVE_VERSION_SCRIPT=OFF -DKEL900_PANEL=OFF "${sanitizer_options[@]}" -- all  # the panel's tests do not run under TSan
}
test_asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    test_tree build/linux-asan "$asan_labels"
}
test_tsan() {
  TSAN_OPTIONS=halt_on_error=1 test_tree build/linux-tsan "$tsan_labels"
}
# Both Windows builds, and one ctest folder over the two.
build_windows() {
  KEL900_LINUX_SIM=build/linux/sim/kel900-sim scripts/build-windows.sh build/win32 build/win64
  mkdir -p build/windows
  printf 'subdirs("%s" "%s")\n' "$PWD/build/win32" "$PWD/build/win64" >build/windows/CTestTestfile.cmake
}
test_windows() {
  local dir
  for dir in build/win32 build/win64; do
    check_labels "$dir"
    # A Windows build without its Wine entries (no emulator, no GoogleTest) would pass with nothing.
    if wanted wine && [[ $(ctest --test-dir "$dir" -N -R '^wine\.') != *"Test #"* ]]; then
      echo "test.sh: $dir has no Wine tests (CMAKE_CROSSCOMPILING_EMULATOR, GoogleTest for mingw-w64)"
      return 1
    fi
  done
  # The Wine entries mostly wait on the line: all of them side by side.
  ctest --test-dir build/windows -L "$windows_labels" -j 16 --output-on-failure
  tests/windows/wine.sh --env wineserver -w
}
packages() {
  KEL900_LINUX_BUILD=build/linux scripts/package.sh --linux-only >/dev/null
  tests/consumer/run.sh build/linux
  # kel900-mqtt's packages in a fresh root: its unit's ExecStart as the unit's user.
  if [[ $(id -u) == 0 ]]; then nice -n 10 tests/fresh/service.sh build/packages; fi
}
windows_zip() {
  KEL900_WINDOWS_BUILDS="build/win32 build/win64" scripts/package.sh --windows-only >/dev/null
  tests/consumer/check_windows_zip.sh "$(ls build/packages/kel900-*-windows.zip | tail -n 1)" build/linux/sim/kel900-sim
}
# The background builds in order, each started once the one before it is awaited; lint starts
# beside the tests once the last build is done. The Wine tests, too, run beside the rest.
next_build=0
start_next_build() {
  if ((next_build < ${#background_builds[@]})); then
    stage_start "build-${background_builds[next_build]}" "build_${background_builds[next_build]}"
    next_build=$((next_build + 1))
  elif wanted lint && [[ -z ${stage_pid[lint]+started} ]]; then
    stage_start lint scripts/lint.sh build/linux-asan build/linux
  fi
}
await_build() {  # name
  stage_await "build-$1"
  start_next_build
}

stage_run setup scripts/setup.sh "$([[ $windows == yes ]] || echo --linux-only)"
[[ $fresh == yes ]] && stage_start fresh-root tests/fresh/run.sh build/fresh
# The packages' configuration (Release with -g, prefix /usr): the tests run what ships.
[[ $plain == no ]] || stage_run build-linux build_tree linux -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g \
  -DCMAKE_CXX_FLAGS=-g -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -- "${plain_targets[@]}"
start_next_build
[[ -n $plain_labels ]] && stage_run test-linux test_tree build/linux "$plain_labels"
wanted consumer && stage_run packages packages
for tree in "${background_builds[@]}"; do
  await_build "$tree"
  case $tree in
    asan)
      [[ -z $asan_labels ]] ||
        stage_run test-asan test_asan ;;
    tsan) stage_run test-tsan test_tsan ;;
    # Not niced: the Wine tests' bounds are the line's, and they take little CPU.
    windows) [[ -z $windows_labels ]] || stage_nice=0 stage_start test-windows test_windows ;;
  esac
done
if [[ -n $windows_labels ]]; then stage_await test-windows all; fi
if [[ $zip == yes ]]; then stage_run windows-zip windows_zip; fi
if wanted lint; then stage_await lint all; fi
if [[ $fresh == yes ]]; then stage_await fresh-root all; fi
