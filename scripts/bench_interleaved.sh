#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The finely interleaved round-trip bench: two standalone simulators (kel900-sim on ptys), then
# kel900_bench_interleaved against them (the library, the raw termios client and pySerial in
# alternating blocks; see bench/interleaved_roundtrip.cpp). Not part of the test run.
#
# Usage: scripts/bench_interleaved.sh [BUILD_DIR] [-- BENCH_OPTIONS...]
#        (KEL900_BENCH_REVISION names the library's revision where the tree is no checkout)
#        Pinned to one CPU, simulators included: taskset -c 3 scripts/bench_interleaved.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
if [[ $# -gt 0 && $1 != -- ]]; then
  build=$1
  shift
fi
[[ ${1:-} == -- ]] && shift
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kel900-sim kel900_bench_interleaved >/dev/null
run=$(mktemp -d)
python=/usr/bin/python3  # Debian's, with python3-serial
python_option=()
"$python" -c 'import serial' 2>/dev/null && python_option=(--python "$python")

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap stop_all EXIT
start_simulator() {  # LINK
  "$build/sim/kel900-sim" --link "$1" >"$1.out" 2>"$1.err" &
  pids+=($!)
}
start_simulator "$run/sim-a"
start_simulator "$run/sim-b"
for link in "$run/sim-a" "$run/sim-b"; do
  for _ in $(seq 100); do
    grep -q "serving on" "$link.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q "serving on" "$link.out" || { echo "bench: a simulator did not start" >&2; exit 1; }
done
echo "# $(lscpu | sed -n 's/^Model name: *//p' | head -n1), CPUs $(taskset -pc $$ | sed 's/.*: //'), kernel $(uname -r)," \
  "library at ${KEL900_BENCH_REVISION:-$(git rev-parse --short HEAD)}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/kel900_bench_interleaved" "${python_option[@]}" "$@" "$run/sim-a" "$run/sim-b"
