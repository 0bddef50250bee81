# SPDX-License-Identifier: MIT
# One shape for the libraries cross-built with mingw-w64 for both Windows architectures
# (scripts/build-*-mingw.sh): built once into DEPS_DIR/<arch> (i686, x86_64) from Debian's source
# package, fetched with a private apt state in DEPS_DIR/apt-<package> (scripts/fetch-debian-source.sh)
# so that the machine's apt sources stay as they are. A file DEPS_DIR/<arch>/<package>.built, written
# last, marks a complete build; once both are there a run only checks them. Source it.

mingw_arches=(i686 x86_64)

# Builds Debian's PACKAGE of SUITE for both architectures with the caller's function BUILD (called
# as BUILD ARCH PREFIX SOURCE_DIR with set -e; its output goes to PREFIX/PACKAGE.log, shown when it
# fails). MARKER is a path
# inside the unpacked source that finds its top folder; COMPILER is what every architecture needs
# (gcc-posix or g++-posix, after the arch's mingw-w64 prefix). NAME is for the messages.
mingw_dependency() {  # name, deps dir, package, suite, marker, compiler, build function
  local name=$1 deps_dir=$2 package=$3 suite=$4 marker=$5 compiler=$6 build=$7 arch prefix source_dir status
  local complete=yes
  for arch in "${mingw_arches[@]}"; do
    [[ -f $deps_dir/$arch/$package.built ]] || complete=no
  done
  if [[ $complete == yes ]]; then
    echo "$name for mingw-w64: up to date in $deps_dir"
    return 0
  fi
  for arch in "${mingw_arches[@]}"; do
    command -v "$arch-w64-mingw32-$compiler" >/dev/null ||
      { echo "$name for mingw-w64: $arch-w64-mingw32-$compiler is missing (scripts/setup.sh)" >&2; return 2; }
  done
  mkdir -p "$deps_dir"
  deps_dir=$(cd "$deps_dir" && pwd)
  source_dir=$(mingw_source_dir "$deps_dir/src" "$marker")
  if [[ -z $source_dir ]]; then
    "$(dirname "${BASH_SOURCE[0]}")/../fetch-debian-source.sh" "$package" "$suite" "$deps_dir/src" "$deps_dir/apt-$package"
    source_dir=$(mingw_source_dir "$deps_dir/src" "$marker")
    [[ -n $source_dir ]] || { echo "$name for mingw-w64: no $marker in the source package" >&2; return 1; }
  fi
  for arch in "${mingw_arches[@]}"; do
    prefix=$deps_dir/$arch
    mkdir -p "$prefix"
    rm -f "$prefix/$package.built"
    # In a subshell outside any condition, so that its first failing command ends it (set -e).
    set +e
    (set -e; "$build" "$arch" "$prefix" "$source_dir") >"$prefix/$package.log" 2>&1
    status=$?
    set -e
    if ((status != 0)); then
      echo "$name for mingw-w64: the $arch build failed ($prefix/$package.log):" >&2
      tail -n 40 "$prefix/$package.log" >&2
      return 1
    fi
    basename "$source_dir" >"$prefix/$package.built"  # last: the install is complete
  done
  echo "$name for mingw-w64: built from $(basename "$source_dir") in $deps_dir"
}

# The top folder of the unpacked source under ROOT that holds MARKER, or nothing.
mingw_source_dir() {  # root, marker
  local found
  found=$(find "$1" -maxdepth 6 -path "*/$2" -print 2>/dev/null | head -n 1)
  [[ -n $found ]] && echo "${found%/"$2"}"
  return 0
}
