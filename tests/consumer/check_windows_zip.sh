#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows archive from scripts/package.sh: its files, the version resource of both DLLs, the
# tools' imports (system DLLs, and kel900.dll for kelctl.exe, kel900-panel.exe and kel900-mqtt.exe),
# the consumer linked against each architecture's import library and header with mingw-w64, and an
# MSVC-style object (clang for *-pc-windows-msvc) linked by lld-link against kel900.lib, under
# /SAFESEH for i686; with KEL900-SIM given, that program runs under Wine against the simulator
# (through a raw TCP relay in front of its pty: socket://).
# Usage: tests/consumer/check_windows_zip.sh build/packages/kel900-VERSION-windows.zip [KEL900-SIM]
# Environment: KEL900_WINEPREFIX  the Wine prefix (default build/wineprefix, as the Wine tests:
#                                 tests/windows/wine.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "${1:?usage: check_windows_zip.sh ZIP [KEL900-SIM]}")
simulator=${2:-}
name=$(basename "$zip" .zip)
version=${name#kel900-}
version=${version%-windows}
work=$(mktemp -d)
helper_pids=()
cleanup() {
  local pid
  for pid in "${helper_pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true  # ended by the signal: not a failure of the checks
  done
  rm -rf "$work"
}
trap cleanup EXIT
(cd "$work" && cmake -E tar xf "$zip")

failures=0
expect_equal() {  # description, actual, expected
  if [[ $2 == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1"; printf '     got:  %q\n     want: %q\n' "$2" "$3"; failures=$((failures + 1)); fi
}

expected=""
for arch in i686 x86_64; do
  for file in LICENSE README.txt bin/kel900.dll bin/kelctl.exe bin/kel900-sim.exe bin/kel900-panel.exe \
              bin/kel900-mqtt.exe doc/kel900-mqtt/kel900-mqtt.txt doc/kel900-mqtt/lab.conf \
              doc/kel900-mqtt/licences/mosquitto/LICENSE.txt doc/kel900-mqtt/licences/mosquitto/edl-v10 \
              doc/kel900-mqtt/licences/mosquitto/epl-v20 doc/kel900-mqtt/licences/inih/LICENSE.txt \
              include/kel900.h include/kel900/controller.h include/kel900/controller.hpp \
              include/kel900_version.h lib/kel900.def lib/kel900.dll.a lib/kel900.lib \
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
  # bcrypt.dll: the panel's token comes from the system's random source.
  for tool in kelctl kel900-sim kel900-panel kel900-mqtt; do
    expect_equal "$arch: $tool.exe imports only system DLLs$([[ $tool != kel900-sim ]] && echo " and kel900.dll")" \
      "$("$arch-w64-mingw32-objdump" -p "$dir/bin/$tool.exe" | sed -n 's/^\s*DLL Name: //p' |
         grep -v -i -x -e KERNEL32.dll -e msvcrt.dll -e WS2_32.dll -e ADVAPI32.dll -e USER32.dll -e bcrypt.dll \
                       -e kel900.dll | sort)" ""
  done
  for tool in kelctl kel900-panel kel900-mqtt; do
    expect_equal "$arch: $tool.exe imports kel900.dll" \
      "$("$arch-w64-mingw32-objdump" -p "$dir/bin/$tool.exe" | awk '/DLL Name: kel900.dll/ { print "kel900.dll"; exit }')" \
      "kel900.dll"
  done
  if "$arch-w64-mingw32-gcc" -Wall -Werror -I"$dir/include" "$repo/tests/consumer/consumer.c" -L"$dir/lib" -l:kel900.dll.a \
       -o "$work/consumer-$arch.exe" 2>"$work/log"; then
    expect_equal "$arch: the consumer links and imports from kel900.dll" \
      "$("$arch-w64-mingw32-objdump" -p "$work/consumer-$arch.exe" | awk '/DLL Name: kel900.dll/ { print "kel900.dll"; exit }')" \
      "kel900.dll"
  else
    expect_equal "$arch: the consumer links against lib/kel900.dll.a" "$(cat "$work/log")" ""
  fi
done

# MSVC's way: an object for the MSVC target and lld-link with kel900.lib. This machine has no MSVC
# runtime or Windows SDK, so the program takes only kernel32 (an import library made here).
msvc=$repo/tests/consumer/msvc
if [[ -n $simulator ]]; then
  source "$repo/scripts/lib/simulator.sh"
  sim_start "$work/sim.out" "$work/sim.out" 5 "$simulator" --link "$work/com" || true  # the run below fails then
  helper_pids+=("$sim_pid")
  python3 "$msvc/tcp_relay.py" "$work/com" >"$work/relay.port" &
  helper_pids+=($!)
  for _ in $(seq 100); do [[ -s $work/relay.port ]] && break; sleep 0.05; done
  wine() { "$repo/tests/windows/wine.sh" "$@"; }  # headless and quiet, in the tests' prefix
fi
for arch in i686:i386 x86_64:i386:x86-64; do
  machine=${arch#*:}
  arch=${arch%%:*}
  dir=$work/$name/$arch
  out=$work/msvc-$arch
  mkdir -p "$out"
  safeseh=()
  [[ $arch == i686 ]] && safeseh=(/safeseh)
  kill_at=()
  [[ $arch == i686 ]] && kill_at=(-k)
  if clang-14 --target="$arch-pc-windows-msvc" -ffreestanding -O2 -Wall -Werror -I"$dir/include" \
       -c "$msvc/msvc_consumer.c" -o "$out/msvc_consumer.obj" >"$work/log" 2>&1 &&
     # x86_64 names carry no @N.
     if [[ $arch == i686 ]]; then cat "$msvc/kernel32.def"; else sed 's/@[0-9]*$//' "$msvc/kernel32.def"; fi >"$out/kernel32.def" &&
     llvm-dlltool-14 -m "$machine" "${kill_at[@]}" -d "$out/kernel32.def" -l "$out/kernel32.lib" >>"$work/log" 2>&1 &&
     lld-link-14 /nologo /subsystem:console /entry:start /nodefaultlib "${safeseh[@]}" "$out/msvc_consumer.obj" \
       "$dir/lib/kel900.lib" "$out/kernel32.lib" /out:"$out/msvc_consumer.exe" >>"$work/log" 2>&1; then
    expect_equal "$arch: an MSVC-style object links against kel900.lib${safeseh:+ under /SAFESEH}" \
      "$("$arch-w64-mingw32-objdump" -p "$out/msvc_consumer.exe" | awk '/DLL Name:/ { dll = $3 } dll == "kel900.dll" && $3 == "PortOpen" { print dll, $3 }')" \
      "kel900.dll PortOpen"
    if [[ -n $simulator ]]; then
      cp "$dir/bin/kel900.dll" "$out/"
      expect_equal "$arch: the MSVC-linked program runs under Wine against the simulator" \
        "$(cd "$out" && KEL900_COM7="socket://127.0.0.1:$(cat "$work/relay.port")" timeout 120 wine ./msvc_consumer.exe 2>"$out/wine.log" | tr -d '\r')" \
        "PRA: 0"
    fi
  else
    expect_equal "$arch: an MSVC-style object links against lib/kel900.lib" "$(cat "$work/log")" ""
  fi
done

((failures == 0)) || { echo "== $failures Windows archive checks failed"; exit 1; }
echo "== Windows archive checks passed"
