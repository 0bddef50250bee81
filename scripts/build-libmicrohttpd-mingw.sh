#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libmicrohttpd (the panel's HTTP server) with mingw-w64 for both Windows architectures,
# as static libraries that kel900-panel.exe links in: DEPS_DIR/<arch>/include/microhttpd.h and
# DEPS_DIR/<arch>/lib/libmicrohttpd.a for arch i686 and x86_64. Once built, a run only checks that
# they are there.
#
# Usage: scripts/build-libmicrohttpd-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian 12's libmicrohttpd source package (0.9.75, the version of libmicrohttpd-dev on
# the Linux side, with Debian's patches), fetched with apt-get source through a private apt state in
# DEPS_DIR/apt-microhttpd, so the machine's apt sources stay as they are. Its release tarball carries
# a generated configure script, so no autotools are needed. Built without HTTPS (the panel serves
# loopback), with W32 threads and WSAPoll, as its configure picks them for MinGW.
# Needs: apt-get and dpkg-source (dpkg-dev), make, gcc-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."

deps_dir=${1:-build/mingw-deps}
arches=(i686 x86_64)
source_suite=bookworm

built() {
  local arch
  for arch in "${arches[@]}"; do
    [[ -f $deps_dir/$arch/libmicrohttpd.built ]] || return 1
  done
}
if built; then
  echo "libmicrohttpd for mingw-w64: up to date in $deps_dir"
  exit 0
fi

for arch in "${arches[@]}"; do
  command -v "$arch-w64-mingw32-gcc-posix" >/dev/null ||
    { echo "build-libmicrohttpd-mingw: $arch-w64-mingw32-gcc-posix is missing (scripts/setup.sh)" >&2; exit 2; }
done
command -v make >/dev/null || { echo "build-libmicrohttpd-mingw: make is missing (scripts/setup.sh)" >&2; exit 2; }

mkdir -p "$deps_dir"
deps_dir=$(cd "$deps_dir" && pwd)
source_root=$deps_dir/src
find_source() {
  find "$source_root" -maxdepth 4 -path '*/src/include/microhttpd.h' -printf '%h\n' 2>/dev/null |
    head -n 1 | sed 's|/src/include$||'
}
source_dir=$(find_source || true)
if [[ -z $source_dir ]]; then
  scripts/fetch-debian-source.sh libmicrohttpd "$source_suite" "$source_root" "$deps_dir/apt-microhttpd"
  source_dir=$(find_source)
  [[ -n $source_dir ]] || { echo "build-libmicrohttpd-mingw: no microhttpd.h in the source package" >&2; exit 1; }
fi

for arch in "${arches[@]}"; do
  prefix=$deps_dir/$arch
  work=$prefix/obj-microhttpd
  rm -rf "$work"
  mkdir -p "$work"
  # --with-threads=auto, not w32: this configure only probes for W32 threads when left to choose, and
  # on Windows it chooses them over winpthreads.
  (cd "$work" && "$source_dir/configure" --host="$arch-w64-mingw32" CC="$arch-w64-mingw32-gcc-posix" \
     --prefix="$prefix" --enable-static --disable-shared --disable-https --without-gnutls \
     --with-threads=auto --disable-doc --disable-examples --disable-curl --disable-nls) \
    >"$work.log" 2>&1 || { cat "$work.log" >&2; exit 1; }
  grep -q '^#define MHD_USE_W32_THREADS 1' "$work/MHD_config.h" ||
    { echo "build-libmicrohttpd-mingw: configure did not pick W32 threads for $arch" >&2; exit 1; }
  rm -f "$prefix/libmicrohttpd.built"
  # Only the library and its header: the tests and tools would need more than the panel does.
  { make -C "$work/src/microhttpd" -j "${KEL900_BUILD_JOBS:-$(nproc)}" &&
    make -C "$work/src/microhttpd" install && make -C "$work/src/include" install; } >>"$work.log" 2>&1 ||
    { tail -n 40 "$work.log" >&2; exit 1; }
  rm -f "$prefix/lib/libmicrohttpd.la"
  basename "$source_dir" >"$prefix/libmicrohttpd.built"  # last: the install is complete
done
echo "libmicrohttpd for mingw-w64: built from $(basename "$source_dir") in $deps_dir"
