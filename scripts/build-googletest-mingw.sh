#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds GoogleTest (gtest, gtest_main; gmock left out) with mingw-w64 for both Windows
# architectures, as static libraries for the integration tests that run against kel900.dll under
# Wine: DEPS_DIR/<arch>/lib/libgtest.a, its headers in DEPS_DIR/<arch>/include and its CMake package
# in DEPS_DIR/<arch>/lib/cmake/GTest, for arch i686 and x86_64 (posix thread model;
# scripts/lib/mingw_dependency.sh: once).
#
# Usage: scripts/build-googletest-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian 12's googletest source package (1.12.1, the version of libgtest-dev on the
# Linux side), built with its own CMake files.
# Needs: apt-get and dpkg-source (dpkg-dev), cmake, g++-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/mingw_dependency.sh
source scripts/lib/ccache.sh
toolchains=$(pwd)/cmake
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# One architecture: configure, build and install with GoogleTest's CMake files.
build_googletest() {  # arch, prefix, source dir
  local arch=$1 prefix=$2 source_dir=$3 work=$2/obj-googletest
  cmake -S "$source_dir" -B "$work" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchains/toolchain-mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
        -DBUILD_SHARED_LIBS=OFF -Dgtest_force_shared_crt=OFF "${ccache_cmake_options[@]}"
  cmake --build "$work" -j "${KEL900_BUILD_JOBS:-$(nproc)}"
  cmake --install "$work"
}
mingw_dependency GoogleTest "${1:-build/mingw-deps}" googletest bookworm googletest/include/gtest/gtest.h g++-posix \
  build_googletest
