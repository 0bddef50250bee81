#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kel900.dll, its integration test program and the tools kel900-sim.exe, kelctl.exe,
# kel900-panel.exe and kel900-mqtt.exe for 32- and 64-bit Windows with Debian's mingw-w64.
# libtelnet (for rfc2217:// ports) is linked in statically from KEL900_MINGW_DEPS (default
# build/mingw-deps), cross-built there by scripts/build-libtelnet-mingw.sh when missing; libmicrohttpd
# for the panel likewise, by scripts/build-libmicrohttpd-mingw.sh; libmosquitto and inih for
# kel900-mqtt.exe by scripts/build-mosquitto-mingw.sh and scripts/build-libinih-mingw.sh; GoogleTest
# for the integration tests under Wine by scripts/build-googletest-mingw.sh. The panel embeds its page
# with uPlot from npm (tools/panel/node_modules, which scripts/setup.sh installs).
# Usage: scripts/build-windows.sh [WIN32_BUILD_DIR] [WIN64_BUILD_DIR]   (default build/win32 build/win64)
# The builds' Wine tests (ctest -L wine in each, or tests/windows/run_wine_tests.sh for both) serve a
# pty with the Linux kel900-sim: KEL900_LINUX_SIM (default build/linux/sim/kel900-sim).
# Needs g++-mingw-w64-i686-posix, g++-mingw-w64-x86-64-posix and cmake (scripts/setup.sh installs them).
# KEL900_BUILD_JOBS caps the parallel compiles (default: the number of cores). The test run makes
# its ZIP from these same builds (KEL900_WINDOWS_BUILDS of scripts/package.sh), so the DLL under
# test is the one shipped: Release, at -O2 (GCC 12 warns falsely of std::string's own copies at -O3).
set -euo pipefail
cd "$(dirname "$0")/.."

win32_dir=${1:-build/win32}
win64_dir=${2:-build/win64}
build_type=${CMAKE_BUILD_TYPE:-Release}
deps_dir=${KEL900_MINGW_DEPS:-build/mingw-deps}
linux_sim=$(realpath -m "${KEL900_LINUX_SIM:-build/linux/sim/kel900-sim}")
source scripts/lib/ccache.sh
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

build_one() {  # arch, build dir
  local arch=$1 dir=$2
  echo "== kel900.dll for $arch in $dir"
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DKEL900_LIBTELNET_PREFIX="$deps_dir/$arch" \
        -DKEL900_MICROHTTPD_PREFIX="$deps_dir/$arch" -DKEL900_PANEL=ON -DKEL900_RFC2217=ON \
        -DKEL900_MOSQUITTO_PREFIX="$deps_dir/$arch" -DKEL900_INIH_PREFIX="$deps_dir/$arch" -DKEL900_MQTT=ON \
        -DKEL900_MSVC_IMPORT_LIBRARY=ON -DGTest_DIR="$deps_dir/$arch/lib/cmake/GTest" \
        -DKEL900_LINUX_SIM="$linux_sim" "${ccache_cmake_options[@]}" >/dev/null
  cmake --build "$dir" --target kel900 kel900_unload_probe kel900_wine_integration_tests kel900-sim kelctl \
        kel900-panel kel900-mqtt \
        -j "${KEL900_BUILD_JOBS:-$(nproc)}"
}

scripts/build-libtelnet-mingw.sh "$deps_dir"
scripts/build-libmicrohttpd-mingw.sh "$deps_dir"
scripts/build-mosquitto-mingw.sh "$deps_dir"
scripts/build-libinih-mingw.sh "$deps_dir"
scripts/build-googletest-mingw.sh "$deps_dir"
deps_dir=$(cd "$deps_dir" && pwd)
build_one i686 "$win32_dir"
build_one x86_64 "$win64_dir"
