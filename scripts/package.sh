#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages into build/packages:
#   the Debian packages libkel900-1, libkel900-dev and kel900-tools and their -dbgsym packages
#   (Release with -g, prefix /usr, built in build/pkg without tests; or packaged from the build
#   KEL900_LINUX_BUILD names, configured for /usr: the test run's plain build, as built and tested);
#   kel900-<version>-windows.zip: the i686 and x86_64 DLLs side by side, each folder a complete
#   prefix (bin/kel900.dll, bin/kelctl.exe, bin/kel900-sim.exe, bin/kel900-panel.exe,
#   bin/kel900-mqtt.exe with doc/kel900-mqtt/, lib/kel900.lib for MSVC,
#   lib/kel900.dll.a for mingw-w64, lib/kel900.def, include/, lib/cmake/kel900, README.txt), built in
#   build/pkg-win32 and build/pkg-win64 with mingw-w64 (kel900.lib by LLVM's dlltool), or packaged from
#   the builds KEL900_WINDOWS_BUILDS="WIN32_DIR WIN64_DIR" names (the test run's, as built and tested).
#   KEL900_BUILD_JOBS caps its parallel compiles (default: the number of cores).
# Usage: scripts/package.sh [--linux-only | --windows-only]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
out=$repo/build/packages
mode=${1:-}
build_type=${CMAKE_BUILD_TYPE:-Release}
mkdir -p "$out"

if [[ $mode != --windows-only ]]; then
  linux_dir=${KEL900_LINUX_BUILD:-}
  if [[ -n $linux_dir ]]; then
    # A build configured for the /usr prefix with debug information (the test run's), packaged as
    # it is.
    [[ $(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$linux_dir/CMakeCache.txt") == /usr ]] ||
      { echo "package.sh: $linux_dir is not configured for the /usr prefix" >&2; exit 2; }
  else
    # -g: the packages are stripped and their debug information goes to the -dbgsym packages.
    linux_dir=build/pkg
    cmake -S . -B build/pkg -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_INSTALL_PREFIX=/usr \
          -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
          -DKEL900_BUILD_TESTING=OFF -DKEL900_BUILD_BENCH=OFF -DKEL900_BUILD_EXAMPLES=OFF >/dev/null
  fi
  cmake --build "$linux_dir" -j "${KEL900_BUILD_JOBS:-$(nproc)}"
  (cd "$linux_dir" && cpack -G DEB -B "$out" >/dev/null)
  ls "$out"/*.deb
fi

if [[ $mode != --linux-only ]]; then
  # RFC 2217 in the DLLs too: libtelnet cross-built once (as scripts/build-windows.sh does), and
  # libmicrohttpd for the panel, libmosquitto and inih for the gateway.
  deps_dir=${KEL900_MINGW_DEPS:-build/mingw-deps}
  scripts/build-libtelnet-mingw.sh "$deps_dir" >/dev/null
  scripts/build-libmicrohttpd-mingw.sh "$deps_dir" >/dev/null
  scripts/build-mosquitto-mingw.sh "$deps_dir" >/dev/null
  scripts/build-libinih-mingw.sh "$deps_dir" >/dev/null
  deps_dir=$(cd "$deps_dir" && pwd)
  if [[ -n ${KEL900_WINDOWS_BUILDS:-} ]]; then
    # "WIN32_DIR WIN64_DIR": builds scripts/build-windows.sh made (and the tests ran), packaged as
    # they are.
    read -r win32_dir win64_dir <<<"$KEL900_WINDOWS_BUILDS"
    for dir in "$win32_dir" "$win64_dir"; do cmake --build "$dir" -j "${KEL900_BUILD_JOBS:-$(nproc)}"; done
  else
    win32_dir=build/pkg-win32
    win64_dir=build/pkg-win64
    for arch in i686:win32 x86_64:win64; do
      dir=build/pkg-${arch#*:}
      cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-${arch%:*}.cmake" \
            -DCMAKE_BUILD_TYPE="$build_type" -DKEL900_WINDOWS_TESTS=OFF -DKEL900_MSVC_IMPORT_LIBRARY=ON \
            -DKEL900_LIBTELNET_PREFIX="$deps_dir/${arch%:*}" -DKEL900_RFC2217=ON \
            -DKEL900_MICROHTTPD_PREFIX="$deps_dir/${arch%:*}" -DKEL900_PANEL=ON \
            -DKEL900_MOSQUITTO_PREFIX="$deps_dir/${arch%:*}" -DKEL900_INIH_PREFIX="$deps_dir/${arch%:*}" \
            -DKEL900_MQTT=ON >/dev/null
      cmake --build "$dir" -j "${KEL900_BUILD_JOBS:-$(nproc)}"
    done
  fi
  win32_dir=$(cd "$win32_dir" && pwd)
  win64_dir=$(cd "$win64_dir" && pwd)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win64_dir/CMakeCache.txt")
  # One archive from both builds, each installed into its own folder.
  # Stripped, whatever build it is made from.
  (cd "$win64_dir" && cpack -G ZIP -B "$out" -D CPACK_PACKAGE_FILE_NAME="kel900-$version-windows" \
     -D CPACK_STRIP_FILES=ON \
     -D CPACK_INSTALL_CMAKE_PROJECTS="$win32_dir;kel900;ALL;/i686;$win64_dir;kel900;ALL;/x86_64" \
     >/dev/null)
  ls "$out/kel900-$version-windows.zip"
fi
