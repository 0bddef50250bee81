#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libtelnet (the telnet layer of rfc2217:// ports) with mingw-w64 for both Windows DLLs,
# as static libraries that the DLLs link in: DEPS_DIR/<arch>/include/libtelnet.h and
# DEPS_DIR/<arch>/lib/libtelnet.a for arch i686 and x86_64. Once built, a run only checks that they
# are there.
#
# Usage: scripts/build-libtelnet-mingw.sh [DEPS_DIR]   (default build/mingw-deps)
#
# The source is Debian's source package, fetched with apt-get source through a private apt state in
# DEPS_DIR/apt, so the machine's apt sources stay as they are. It comes from Debian 13: the archive
# no longer serves the files of Debian 12's libtelnet source package (0.21-5), only its .dsc. libtelnet
# is one C file without dependencies (MCCP compression, which needs zlib, is left out); it is
# compiled here directly instead of through its autotools build, which would need autoconf,
# automake and libtool for one file.
# Needs: apt-get and dpkg-source (dpkg-dev), gcc-mingw-w64-{i686,x86-64}-posix.
set -euo pipefail
cd "$(dirname "$0")/.."

deps_dir=${1:-build/mingw-deps}
arches=(i686 x86_64)
source_suite=trixie

built() {
  local arch
  for arch in "${arches[@]}"; do
    [[ -f $deps_dir/$arch/lib/libtelnet.a && -f $deps_dir/$arch/include/libtelnet.h ]] || return 1
  done
}
if built; then
  echo "libtelnet for mingw-w64: up to date in $deps_dir"
  exit 0
fi

for arch in "${arches[@]}"; do
  command -v "$arch-w64-mingw32-gcc-posix" >/dev/null ||
    { echo "build-libtelnet-mingw: $arch-w64-mingw32-gcc-posix is missing (scripts/setup.sh)" >&2; exit 2; }
done

mkdir -p "$deps_dir"
deps_dir=$(cd "$deps_dir" && pwd)
source_root=$deps_dir/src
source_dir=$(find "$source_root" -maxdepth 2 -name libtelnet.c -printf '%h\n' 2>/dev/null | head -n 1 || true)
if [[ -z $source_dir ]]; then
  scripts/fetch-debian-source.sh libtelnet "$source_suite" "$source_root" "$deps_dir/apt"
  source_dir=$(find "$source_root" -maxdepth 2 -name libtelnet.c -printf '%h\n' | head -n 1)
  [[ -n $source_dir ]] || { echo "build-libtelnet-mingw: no libtelnet.c in the source package" >&2; exit 1; }
fi

for arch in "${arches[@]}"; do
  prefix=$deps_dir/$arch
  work=$prefix/obj
  mkdir -p "$prefix/include" "$prefix/lib" "$work"
  "$arch-w64-mingw32-gcc-posix" -O2 -g -std=gnu99 -Wall -c "$source_dir/libtelnet.c" -o "$work/libtelnet.o"
  rm -f "$work/libtelnet.a"
  "$arch-w64-mingw32-ar" rcs "$work/libtelnet.a" "$work/libtelnet.o"
  cp "$source_dir/libtelnet.h" "$prefix/include/"
  mv "$work/libtelnet.a" "$prefix/lib/libtelnet.a"  # last: its presence means the build is complete
done
echo "libtelnet for mingw-w64: built from $(basename "$source_dir") in $deps_dir"
