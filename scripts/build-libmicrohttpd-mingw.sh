#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libmicrohttpd (the panel's HTTP server) with mingw-w64 for both Windows architectures,
# as static libraries that kel900-panel.exe links in: DEPS_DIR/<arch>/include/microhttpd.h and
# DEPS_DIR/<arch>/lib/libmicrohttpd.a for arch i686 and x86_64 (scripts/lib/mingw_dependency.sh:
# once).
#
# Usage: scripts/build-libmicrohttpd-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian 12's libmicrohttpd source package (0.9.75, the version of libmicrohttpd-dev on
# the Linux side, with Debian's patches). Its release tarball carries a generated configure script,
# so no autotools are needed. Built without HTTPS (the panel serves loopback), with W32 threads and
# WSAPoll, as its configure picks them for MinGW.
# Needs: apt-get and dpkg-source (dpkg-dev), make, gcc-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/mingw_dependency.sh
command -v make >/dev/null || { echo "build-libmicrohttpd-mingw: make is missing (scripts/setup.sh)" >&2; exit 2; }

# One architecture: configure, then only the library and its header (the tests and tools would need
# more than the panel does).
build_libmicrohttpd() {  # arch, prefix, source dir
  local arch=$1 prefix=$2 source_dir=$3 work=$2/obj-microhttpd
  rm -rf "$work"
  mkdir -p "$work"
  # --with-threads=auto, not w32: this configure only probes for W32 threads when left to choose, and
  # on Windows it chooses them over winpthreads.
  (cd "$work" && "$source_dir/configure" --host="$arch-w64-mingw32" CC="$arch-w64-mingw32-gcc-posix" \
     --prefix="$prefix" --enable-static --disable-shared --disable-https --without-gnutls \
     --with-threads=auto --disable-doc --disable-examples --disable-curl --disable-nls)
  grep -q '^#define MHD_USE_W32_THREADS 1' "$work/MHD_config.h" ||
    { echo "build-libmicrohttpd-mingw: configure did not pick W32 threads for $arch"; return 1; }
  make -C "$work/src/microhttpd" -j "${KEL900_BUILD_JOBS:-$(nproc)}"
  make -C "$work/src/microhttpd" install
  make -C "$work/src/include" install
  rm -f "$prefix/lib/libmicrohttpd.la"
}
mingw_dependency libmicrohttpd "${1:-build/mingw-deps}" libmicrohttpd bookworm src/include/microhttpd.h gcc-posix \
  build_libmicrohttpd
