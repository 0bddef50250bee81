#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows round-trip bench under Wine: kel900_bench_win32.exe (bench/win32_roundtrip.cpp: the
# DLL against a plain and an overlapped raw Win32 client, finely interleaved) for both
# architectures, against three standalone Linux simulators whose ptys the Wine prefix names COM21 to
# COM23 (the pty modem-line shim preloaded into Wine, as the Wine tests run). Not part of the test
# run.
#
# Usage: scripts/bench_wine.sh [WIN32_BUILD_DIR] [WIN64_BUILD_DIR] [LINUX_BUILD_DIR] [-- [--runs N] BENCH_OPTIONS]
#        (default build/win32 build/win64 build/linux, as scripts/build-windows.sh and the Linux
#        build leave them; the Wine prefix is KEL900_WINEPREFIX or WIN64_BUILD_DIR/wineprefix, which
#        tests/windows/run_wine_tests.sh creates)
#        Pinned to one CPU: taskset -c 3 scripts/bench_wine.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=()
while (($#)) && [[ $1 != -- ]]; do dirs+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
win32_dir=$(cd "${dirs[0]:-build/win32}" && pwd)
win64_dir=$(cd "${dirs[1]:-build/win64}" && pwd)
linux_dir=$(cd "${dirs[2]:-build/linux}" && pwd)
export WINEPREFIX=${KEL900_WINEPREFIX:-$win64_dir/wineprefix}
[[ -f $WINEPREFIX/system.reg ]] || { echo "bench_wine: no Wine prefix $WINEPREFIX (tests/windows/run_wine_tests.sh makes it)" >&2; exit 2; }
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
run=$(mktemp -d)

source bench/simulators.sh
pids=()
stop_all() {
  stop_simulators
  rm -f "$WINEPREFIX"/dosdevices/com2[123]
  rm -rf "$run"
}
trap stop_all EXIT

# The shim for each word size Wine runs in; ld.so picks the right one through $LIB.
mkdir -p "$run/shim/lib/x86_64-linux-gnu" "$run/shim/lib/i386-linux-gnu"
cc -O2 -shared -fPIC -o "$run/shim/lib/x86_64-linux-gnu/pty_modem_shim.so" tests/windows/pty_modem_shim.c -ldl
cc -m32 -O2 -shared -fPIC -o "$run/shim/lib/i386-linux-gnu/pty_modem_shim.so" tests/windows/pty_modem_shim.c -ldl
shim="$run/shim/\$LIB/pty_modem_shim.so"

for arch in i686 x86_64; do
  dir=$win32_dir
  [[ $arch == x86_64 ]] && dir=$win64_dir
  "$arch-w64-mingw32-g++" -O2 -std=c++17 -static -Iinclude -I"$dir/include" \
    bench/win32_roundtrip.cpp "$dir/kel900.dll.a" -o "$dir/kel900_bench_win32.exe"
done

# The simulators' links live in the run directory; the prefix's COM21-COM23 name them.
ports=() links=()
for n in 21 22 23; do
  links+=("$run/com$n")
  ln -sfn "$run/com$n" "$WINEPREFIX/dosdevices/com$n"
  ports+=("\\\\.\\COM$n")
done
start_simulators "$linux_dir/sim/kel900-sim" "${links[@]}"
echo "# $(lscpu | sed -n 's/^Model name: *//p' | head -n1), CPUs $(taskset -pc $$ | sed 's/.*: //'), kernel $(uname -r)," \
  "$(wine --version), library at ${KEL900_BENCH_REVISION:-$(git rev-parse --short HEAD)}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
runs=6
if [[ ${1:-} == --runs ]]; then runs=$2; shift 2; fi
for arch in x86_64 i686; do
  dir=$win32_dir
  [[ $arch == x86_64 ]] && dir=$win64_dir
  echo "== $arch"
  for ((r = 0; r < runs; r++)); do
    # Run r: the library, the plain and the overlapped client on ports r, r+1 and r+2 (mod 3).
    library=${ports[r % 3]} plain=${ports[(r + 1) % 3]} overlapped=${ports[(r + 2) % 3]}
    (cd "$dir" && env LD_PRELOAD="$shim" KEL900_COM7="$library" wine kel900_bench_win32.exe "$@" \
      --run "$r" "$plain" "$overlapped") | tr -d '\r' | tee -a "$run/$arch.txt"
  done
  # The runs' ratios: min, median and max.
  awk -v arch="$arch" '/^win32 run=/ {
      for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      if (f["client"] != "raw_overlapped") m[f["client"]] = m[f["client"]] " " f["median_x"]
    }
    function summary(list,   n, v, i, j, t) {
      n = split(list, v, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      return sprintf("%s (%s-%s)", v[int((n + 1) / 2)], v[1], v[n])
    }
    END { for (k in m) printf "win32 arch=%s ratio=%s/raw_overlapped runs=%d median_x=%s\n", arch, k, split(m[k], z, " "), summary(m[k]) }' "$run/$arch.txt"
done
