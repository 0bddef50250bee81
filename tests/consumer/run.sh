#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed package as an outside project meets it. From a build folder configured for the
# /usr prefix (scripts/package.sh makes one):
#   1. cmake --install into a temporary prefix: soname, versions, man pages;
#   2. the consumer (consumer.c) built against that prefix with find_package(kel900) and with
#      pkg-config;
#   3. the Debian packages from CPack: names, dependencies, the files of each, and the consumer
#      built from their unpacked contents (dpkg-deb -x);
#   4. the README's C snippet and CMake lines, built as the README says;
# every program run against the installed kel900-sim.
# Usage: tests/consumer/run.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: tests/consumer/run.sh BUILD_DIR}" && pwd)
here=$repo/tests/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
[[ $(cache CMAKE_INSTALL_PREFIX) == /usr ]] || { echo "run.sh: $build is not configured for /usr" >&2; exit 2; }
major=${version%%.*}

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
expect_equal() {  # description, actual, expected
  if [[ $2 == "$3" ]]; then echo "ok   $1"; else fail "$1"; printf '     got:  %q\n     want: %q\n' "$2" "$3"; fi
}
# Runs PROGRAM as COM7 against the simulator SIM; its output must be the consumer's line.
expect_consumer_runs() {  # description, sim, program, env assignments...
  local what=$1 sim=$2 program=$3
  shift 3
  local out
  out=$(env "$@" "$here/with_simulator.sh" "$sim" 7 "$program" 7 2>&1) || true
  expect_equal "$what" "$out" "kel900 $version: port A = 170"
}
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }; }

echo "== installed into a temporary prefix"
prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"
expect_equal "the soname" "$(objdump -p "$prefix/$libdir/libkel900.so.1" | awk '$1 == "SONAME" { print $2 }')" \
  "libkel900.so.1"
expect_equal "the link for the linker" "$(readlink "$prefix/$libdir/libkel900.so")" "libkel900.so.1"
expect_equal "kel900-sim --version" "$("$prefix/bin/kel900-sim" --version)" "kel900-sim $version"
expect_equal "kelctl --version" "$("$prefix/bin/kelctl" --version 2>&1)" "kelctl $version"
expect_equal "kelctl runs from the prefix" "$("$prefix/bin/kelctl" --sim PRA 2>&1)" "value=0"
tools=(kelctl kel900-sim)
panel=no
if [[ -x $prefix/bin/kel900-panel ]]; then panel=yes tools+=(kel900-panel); fi
mqtt=no
if [[ -x $prefix/bin/kel900-mqtt ]]; then mqtt=yes tools+=(kel900-mqtt); fi
for tool in "${tools[@]}"; do
  page=$prefix/share/man/man1/$tool.1.gz
  expect_equal "$tool.1.gz renders without warnings" "$(gzip -dc "$page" | groff -man -ww -z 2>&1)" ""
  # Every option of --help is in the man page, and the man page names no other (--help itself
  # need not be in the usage text).
  help_options=$( ("$prefix/bin/$tool" --help 2>&1; echo --help) | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
  page_options=$(gzip -dc "$page" | sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' | sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
  expect_equal "$tool.1 documents the options of --help" "$page_options" "$help_options"
done
# kel900-sim --help gives each option a line of its own, with words on it.
expect_equal "kel900-sim --help: a described line per option" \
  "$("$prefix/bin/kel900-sim" --help | grep -E '^  --[a-z0-9-]+' | grep -cvE '^  --[a-z0-9-]+( [A-Z]+)?(, -h)? +[a-z]')" "0"

echo "== the consumer against the prefix"
quiet cmake -S "$here" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" -DKEL900_REQUIRED_VERSION="$version"
quiet cmake --build "$work/find_package"
expect_consumer_runs "built with find_package(kel900 $version)" "$prefix/bin/kel900-sim" "$work/find_package/kel900_consumer"
if cmake -S "$here" -B "$work/too_new" -DCMAKE_PREFIX_PATH="$prefix" -DKEL900_REQUIRED_VERSION=$((major + 1)).0 \
     >"$work/log" 2>&1; then
  fail "find_package(kel900 $((major + 1)).0) must refuse version $version"
else
  echo "ok   find_package(kel900 $((major + 1)).0) refuses version $version"
fi

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
expect_equal "pkg-config --modversion" "$(pkg-config --modversion kel900)" "$version"
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
quiet cc "$here/consumer.c" -o "$work/pkg_config_consumer" $(pkg-config --cflags --libs kel900) \
  -Wl,-rpath,"$(pkg-config --variable=libdir kel900)"
expect_consumer_runs "built with pkg-config" "$prefix/bin/kel900-sim" "$work/pkg_config_consumer"

echo "== the consumer with this checkout inside it (add_subdirectory)"
mkdir -p "$work/subproject"
cat >"$work/subproject/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.20)
project(kel900_subproject C)
add_subdirectory("$repo" kel900)
add_executable(kel900_consumer "$here/consumer.c")
target_link_libraries(kel900_consumer PRIVATE kel900::kel900)
END
quiet cmake -S "$work/subproject" -B "$work/subproject/build" -G Ninja
expect_equal "inside a project: no tests, tools or examples" \
  "$(grep -E '^KEL900_BUILD_[A-Z]+:[A-Z]+=' "$work/subproject/build/CMakeCache.txt" | sed 's/:[A-Z]*=/=/' | sort)" \
  "$(printf 'KEL900_BUILD_%s=OFF\n' BENCH EXAMPLES TESTING TOOLS)"
quiet cmake --build "$work/subproject/build" --target kel900_consumer
expect_consumer_runs "built with add_subdirectory()" "$prefix/bin/kel900-sim" "$work/subproject/build/kel900_consumer"

echo "== the README's C snippet and CMake lines"
# The fenced block after the marker line <!-- test: NAME --> in README.md.
readme_block() { awk -v marker="<!-- test: $1 -->" '$0 == marker { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next } inside { print }' "$repo/README.md"; }
mkdir -p "$work/readme"
readme_block hello.c >"$work/readme/hello.c"
readme_block CMakeLists.txt >"$work/readme/CMakeLists.txt"
[[ -s $work/readme/hello.c && -s $work/readme/CMakeLists.txt ]] || fail "README.md lacks its test: hello.c / CMakeLists.txt blocks"
# shellcheck disable=SC2046
quiet cc "$work/readme/hello.c" -o "$work/readme/hello" $(pkg-config --cflags --libs kel900) \
  -Wl,-rpath,"$(pkg-config --variable=libdir kel900)"
expect_equal "README hello.c with pkg-config" \
  "$("$here/with_simulator.sh" "$prefix/bin/kel900-sim" 7 "$work/readme/hello" 2>&1)" "port A = 0"
quiet cmake -S "$work/readme" -B "$work/readme/build" -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/readme/build"
expect_equal "README hello.c with its CMakeLists.txt" \
  "$("$here/with_simulator.sh" "$prefix/bin/kel900-sim" 7 "$work/readme/build/hello" 2>&1)" "port A = 0"
unset PKG_CONFIG_PATH

echo "== the Debian packages"
quiet cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs"
arch=$(dpkg --print-architecture)
declare -A files=(
  [libkel900-1]="./usr/$libdir/libkel900.so.$version
./usr/$libdir/libkel900.so.1 -> libkel900.so.$version
./usr/share/doc/libkel900-1/changelog.gz
./usr/share/doc/libkel900-1/copyright"
  [libkel900-dev]="./usr/include/kel900.h
./usr/include/kel900/controller.h
./usr/include/kel900/controller.hpp
./usr/include/kel900_version.h
./usr/$libdir/cmake/kel900/kel900Config.cmake
./usr/$libdir/cmake/kel900/kel900ConfigVersion.cmake
./usr/$libdir/cmake/kel900/kel900Targets-release.cmake
./usr/$libdir/cmake/kel900/kel900Targets.cmake
./usr/$libdir/libkel900.so -> libkel900.so.1
./usr/$libdir/pkgconfig/kel900.pc
./usr/share/doc/libkel900-dev/changelog.gz
./usr/share/doc/libkel900-dev/copyright"
  [kel900-tools]="./usr/bin/kel900-sim
./usr/bin/kelctl
./usr/share/doc/kel900-tools/changelog.gz
./usr/share/doc/kel900-tools/copyright
./usr/share/man/man1/kel900-sim.1.gz
./usr/share/man/man1/kelctl.1.gz"
)
if [[ $panel == yes ]]; then
  files[kel900-tools]+=$'\n./usr/bin/kel900-panel\n./usr/share/man/man1/kel900-panel.1.gz'
fi
declare -A depends=([libkel900-1]="libc6" [libkel900-dev]="libkel900-1 (= $version)"
                    [kel900-tools]="libkel900-1 (= $version)")
packages=(kel900-tools libkel900-1 libkel900-dev)
dbgsym="kel900-tools-dbgsym libkel900-1-dbgsym "
if [[ $mqtt == yes ]]; then
  files[kel900-mqtt]="./usr/bin/kel900-mqtt
./usr/lib/systemd/system/kel900-mqtt@.service
./usr/lib/sysusers.d/kel900-mqtt.conf
./usr/share/doc/kel900-mqtt/changelog.gz
./usr/share/doc/kel900-mqtt/copyright
./usr/share/doc/kel900-mqtt/examples/lab.conf
./usr/share/man/man1/kel900-mqtt.1.gz"
  depends[kel900-mqtt]="libkel900-1 (= $version), adduser"
  packages=(kel900-mqtt "${packages[@]}")
  dbgsym="kel900-mqtt-dbgsym $dbgsym"
fi
expect_equal "one package per component" "$(cd "$work/debs" && ls -- *.deb)" \
  "$(for package in "${packages[@]}"; do echo "${package}_${version}_$arch.deb"; done)"
for package in "${!files[@]}"; do
  deb=$work/debs/${package}_${version}_$arch.deb
  [[ -f $deb ]] || continue
  expect_equal "$package: its files" \
    "$(dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { print $6, $7, $8 }' | sed 's/ *$//' | sort)" \
    "$(sort <<<"${files[$package]}")"
  package_depends=$(dpkg-deb -f "$deb" Depends)
  [[ $package_depends == *"${depends[$package]}"* ]] && echo "ok   $package depends on ${depends[$package]}" ||
    fail "$package: Depends \"$package_depends\" lacks ${depends[$package]}"
  dpkg-deb -x "$deb" "$work/root"
done
root=$work/root
# Debian's own checks: no errors (warnings are shown).
if command -v lintian >/dev/null; then
  lintian_out=$(cd "$work/debs" && lintian --tag-display-limit 0 -- *.deb 2>&1 | grep -v 'running with root privileges' || true)
  [[ -n $lintian_out ]] && printf '%s\n' "$lintian_out"
  expect_equal "lintian: no errors in the packages" "$(grep -c '^E:' <<<"$lintian_out")" "0"
  expect_equal "the stripped binaries' debug information in -dbgsym packages" \
    "$(cd "$work/debs" && printf '%s\n' *-dbgsym_*.ddeb | sed 's/_.*//' | sort | tr '\n' ' ')" "$dbgsym"
else
  fail "lintian is missing (scripts/setup.sh)"
fi
# shellcheck disable=SC2046
quiet cc "$here/consumer.c" -o "$work/deb_consumer" \
  $(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/$libdir/pkgconfig pkg-config --cflags --libs kel900)
expect_equal "the consumer needs libkel900.so.1" \
  "$(objdump -p "$work/deb_consumer" | awk '$1 == "NEEDED" && $2 ~ /kel900/ { print $2 }')" "libkel900.so.1"
expect_consumer_runs "built from the unpacked packages" "$root/usr/bin/kel900-sim" "$work/deb_consumer" \
  LD_LIBRARY_PATH="$root/usr/$libdir"

if ((failures > 0)); then
  echo "== $failures consumer checks failed"
  exit 1
fi
echo "== consumer checks passed"
