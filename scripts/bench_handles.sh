#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The context API's throughput bench: four standalone simulators (kel900-sim on ptys), then
# kel900_bench_handles against them (one handle on one thread, four handles on four threads, one and
# four raw termios clients, interleaved run by run; see bench/handles_throughput.cpp). Not part of
# the test run.
#
# Usage: scripts/bench_handles.sh [BUILD_DIR] [-- BENCH_OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
if [[ $# -gt 0 && $1 != -- ]]; then
  build=$1
  shift
fi
[[ ${1:-} == -- ]] && shift
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kel900-sim kel900_bench_handles >/dev/null
run=$(mktemp -d)

source bench/simulators.sh
pids=()
stop_all() {
  stop_simulators
  rm -rf "$run"
}
trap stop_all EXIT
links=()
for n in 1 2 3 4; do links+=("$run/sim-$n"); done
start_simulators "$build/sim/kel900-sim" "${links[@]}"
echo "# $(lscpu | sed -n 's/^Model name: *//p' | head -n1), CPUs $(taskset -pc $$ | sed 's/.*: //'), kernel $(uname -r)," \
  "library at $(git rev-parse --short HEAD), load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/kel900_bench_handles" "$@" "${links[@]}"
