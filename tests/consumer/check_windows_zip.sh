#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows archive from scripts/package.sh: its files, the version resource of both DLLs, the
# tools' imports (system DLLs, and kel900.dll for kelctl.exe), and the consumer linked against each
# architecture's import library and header with mingw-w64.
# Usage: tests/consumer/check_windows_zip.sh build/packages/kel900-VERSION-windows.zip
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "${1:?usage: check_windows_zip.sh ZIP}")
name=$(basename "$zip" .zip)
version=${name#kel900-}
version=${version%-windows}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")

failures=0
expect_equal() {  # description, actual, expected
  if [[ $2 == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1"; printf '     got:  %q\n     want: %q\n' "$2" "$3"; failures=$((failures + 1)); fi
}

expected=""
for arch in i686 x86_64; do
  for file in LICENSE README.txt bin/kel900.dll bin/kelctl.exe bin/kel900-sim.exe include/kel900.h include/kel900_version.h lib/kel900.def lib/kel900.dll.a \
              lib/cmake/kel900/kel900Config.cmake lib/cmake/kel900/kel900ConfigVersion.cmake \
              lib/cmake/kel900/kel900Targets.cmake lib/cmake/kel900/kel900Targets-release.cmake; do
    expected+="$name/$arch/$file"$'\n'
  done
done
expect_equal "the archive's files" "$(cd "$work" && find . -type f | sed 's|^\./||' | sort)" "$(sort <<<"${expected%$'\n'}")"

for arch in i686 x86_64; do
  dir=$work/$name/$arch
  dll=$dir/bin/kel900.dll
  # Resource type 16 is RT_VERSION; its strings are UTF-16.
  expect_equal "$arch: a version resource" \
    "$("$arch-w64-mingw32-objdump" -p "$dll" | sed -n '/The .rsrc Resource Directory/,/^$/p' | awk '/Entry: ID: 0x000010/ { print "RT_VERSION"; exit }')" \
    "RT_VERSION"
  expect_equal "$arch: FileVersion and ProductVersion" \
    "$(strings -el "$dll" | grep -A1 -x -e FileVersion -e ProductVersion | grep -v -e '^--$')" \
    "$(printf '%s\n' FileVersion "$version" ProductVersion "$version")"
  # No runtime DLLs of the compiler: the tools run from the folder as they are.
  for tool in kelctl kel900-sim; do
    expect_equal "$arch: $tool.exe imports only system DLLs$([[ $tool == kelctl ]] && echo " and kel900.dll")" \
      "$("$arch-w64-mingw32-objdump" -p "$dir/bin/$tool.exe" | sed -n 's/^\s*DLL Name: //p' |
         grep -v -i -x -e KERNEL32.dll -e msvcrt.dll -e WS2_32.dll -e ADVAPI32.dll -e USER32.dll -e kel900.dll | sort)" ""
  done
  expect_equal "$arch: kelctl.exe imports kel900.dll" \
    "$("$arch-w64-mingw32-objdump" -p "$dir/bin/kelctl.exe" | awk '/DLL Name: kel900.dll/ { print "kel900.dll"; exit }')" \
    "kel900.dll"
  if "$arch-w64-mingw32-gcc" -Wall -Werror -I"$dir/include" "$repo/tests/consumer/consumer.c" -L"$dir/lib" -l:kel900.dll.a \
       -o "$work/consumer-$arch.exe" 2>"$work/log"; then
    expect_equal "$arch: the consumer links and imports from kel900.dll" \
      "$("$arch-w64-mingw32-objdump" -p "$work/consumer-$arch.exe" | awk '/DLL Name: kel900.dll/ { print "kel900.dll"; exit }')" \
      "kel900.dll"
  else
    expect_equal "$arch: the consumer links against lib/kel900.dll.a" "$(cat "$work/log")" ""
  fi
done

((failures == 0)) || { echo "== $failures Windows archive checks failed"; exit 1; }
echo "== Windows archive checks passed"
