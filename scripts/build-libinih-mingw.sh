#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds inih (kel900-mqtt's --config parser) with mingw-w64 for both Windows architectures, as
# static libraries that kel900-mqtt.exe links in: DEPS_DIR/<arch>/include/ini.h and
# DEPS_DIR/<arch>/lib/libinih.a and its licence in DEPS_DIR/<arch>/share/licenses/inih for arch i686
# and x86_64 (scripts/lib/mingw_dependency.sh: once).
#
# Usage: scripts/build-libinih-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian 12's libinih source package (55, the version of libinih-dev on the Linux
# side). The C library is one file without dependencies: it is compiled here directly, with inih's
# default options (those its header gives the gateway, which defines none), instead of through meson
# with a cross file for each architecture; the C++ INIReader is not needed.
# Needs: apt-get and dpkg-source (dpkg-dev), gcc-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/mingw_dependency.sh

# One architecture: the object, its archive and the header.
build_libinih() {  # arch, prefix, source dir
  local arch=$1 prefix=$2 source_dir=$3 work=$2/obj-inih
  mkdir -p "$prefix/include" "$prefix/lib" "$work"
  "$arch-w64-mingw32-gcc-posix" -O2 -g -std=gnu99 -Wall -c "$source_dir/ini.c" -o "$work/ini.o"
  rm -f "$work/libinih.a"
  "$arch-w64-mingw32-ar" rcs "$work/libinih.a" "$work/ini.o"
  cp "$source_dir/ini.h" "$prefix/include/"
  # Its licence (BSD), which goes into the ZIP beside kel900-mqtt.exe.
  mkdir -p "$prefix/share/licenses/inih"
  cp "$source_dir/LICENSE.txt" "$prefix/share/licenses/inih/"
  mv "$work/libinih.a" "$prefix/lib/libinih.a"
}
mingw_dependency inih "${1:-build/mingw-deps}" libinih bookworm ini.c gcc-posix build_libinih
