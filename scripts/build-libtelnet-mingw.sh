#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libtelnet (the telnet layer of rfc2217:// ports) with mingw-w64 for both Windows DLLs,
# as static libraries that the DLLs link in: DEPS_DIR/<arch>/include/libtelnet.h and
# DEPS_DIR/<arch>/lib/libtelnet.a for arch i686 and x86_64 (scripts/lib/mingw_dependency.sh: once).
#
# Usage: scripts/build-libtelnet-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian's source package. It comes from Debian 13: the archive no longer serves the
# files of Debian 12's libtelnet source package (0.21-5), only its .dsc. libtelnet is one C file
# without dependencies (MCCP compression, which needs zlib, is left out); it is compiled here
# directly instead of through its autotools build, which would need autoconf, automake and libtool
# for one file.
# Needs: apt-get and dpkg-source (dpkg-dev), gcc-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/mingw_dependency.sh

# One architecture: the object, its archive and the header.
build_libtelnet() {  # arch, prefix, source dir
  local arch=$1 prefix=$2 source_dir=$3 work=$2/obj
  mkdir -p "$prefix/include" "$prefix/lib" "$work"
  "$arch-w64-mingw32-gcc-posix" -O2 -g -std=gnu99 -Wall -c "$source_dir/libtelnet.c" -o "$work/libtelnet.o"
  rm -f "$work/libtelnet.a"
  "$arch-w64-mingw32-ar" rcs "$work/libtelnet.a" "$work/libtelnet.o"
  cp "$source_dir/libtelnet.h" "$prefix/include/"
  mv "$work/libtelnet.a" "$prefix/lib/libtelnet.a"
}
mingw_dependency libtelnet "${1:-build/mingw-deps}" libtelnet trixie libtelnet.c gcc-posix build_libtelnet
