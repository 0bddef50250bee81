#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds GoogleTest (gtest, gtest_main; gmock left out) with mingw-w64 for both Windows
# architectures, as static libraries for the integration tests that run against kel900.dll under
# Wine: DEPS_DIR/<arch>/lib/libgtest.a, its headers in DEPS_DIR/<arch>/include and its CMake package
# in DEPS_DIR/<arch>/lib/cmake/GTest, for arch i686 and x86_64 (posix thread model). Once built, a
# run only checks that they are there.
#
# Usage: scripts/build-googletest-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian 12's googletest source package (1.12.1, the version of libgtest-dev on the
# Linux side), fetched with apt-get source through a private apt state in DEPS_DIR/apt-googletest,
# so the machine's apt sources stay as they are, and built with its own CMake files.
# Needs: apt-get and dpkg-source (dpkg-dev), cmake, g++-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."

deps_dir=${1:-build/mingw-deps}
arches=(i686 x86_64)
source_suite=bookworm
toolchains=$(pwd)/cmake

built() {
  local arch
  for arch in "${arches[@]}"; do
    [[ -f $deps_dir/$arch/googletest.built ]] || return 1
  done
}
if built; then
  echo "GoogleTest for mingw-w64: up to date in $deps_dir"
  exit 0
fi

for arch in "${arches[@]}"; do
  command -v "$arch-w64-mingw32-g++-posix" >/dev/null ||
    { echo "build-googletest-mingw: $arch-w64-mingw32-g++-posix is missing (scripts/setup.sh)" >&2; exit 2; }
done
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

mkdir -p "$deps_dir"
deps_dir=$(cd "$deps_dir" && pwd)
source_root=$deps_dir/src
find_source() {
  find "$source_root" -maxdepth 5 -path '*/googletest/include/gtest/gtest.h' -printf '%h\n' 2>/dev/null |
    head -n 1 | sed 's|/googletest/include/gtest$||'
}
source_dir=$(find_source || true)
if [[ -z $source_dir ]]; then
  scripts/fetch-debian-source.sh googletest "$source_suite" "$source_root" "$deps_dir/apt-googletest"
  source_dir=$(find_source)
  [[ -n $source_dir ]] || { echo "build-googletest-mingw: no gtest.h in the source package" >&2; exit 1; }
fi

for arch in "${arches[@]}"; do
  prefix=$deps_dir/$arch
  work=$prefix/obj-googletest
  mkdir -p "$prefix"
  cmake -S "$source_dir" -B "$work" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchains/toolchain-mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
        -DBUILD_SHARED_LIBS=OFF -Dgtest_force_shared_crt=OFF >"$work.log" 2>&1 ||
    { cat "$work.log" >&2; exit 1; }
  cmake --build "$work" -j "$(nproc)" >>"$work.log" 2>&1 || { cat "$work.log" >&2; exit 1; }
  rm -f "$prefix/googletest.built"
  cmake --install "$work" >>"$work.log" 2>&1 || { cat "$work.log" >&2; exit 1; }
  basename "$source_dir" >"$prefix/googletest.built"  # last: the install is complete
done
echo "GoogleTest for mingw-w64: built from $(basename "$source_dir") in $deps_dir"
