#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The finely interleaved round-trip bench: standalone simulators (kel900-sim on ptys), one for each
# client of a run, then kel900_bench_interleaved against them (the library, the raw client and
# pySerial in alternating blocks; see bench/interleaved_roundtrip.cpp). Not part of the test run.
#
# Usage: scripts/bench_interleaved.sh [BUILD_DIR] [--network] [-- BENCH_OPTIONS...]
#   --network: through ser2net 4 (raw TCP and RFC 2217 accepters, chardelay off, for each of six
#   simulators): the library on socket:// and pySerial against the raw TCP client, then the library
#   and pySerial on rfc2217:// against it.
#   BENCH_OPTIONS: e.g. --runs 6, --gap 25 (commands 25 ms apart).
#   (KEL900_BENCH_REVISION names the library's revision where the tree is no checkout)
#   Pinned to one CPU, simulators and ser2net included: taskset -c 3 scripts/bench_interleaved.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
if [[ $# -gt 0 && $1 != -- && $1 != --network ]]; then
  build=$1
  shift
fi
network=no
if [[ ${1:-} == --network ]]; then
  network=yes
  shift
fi
[[ ${1:-} == -- ]] && shift
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kel900-sim kel900_bench_interleaved >/dev/null
run=$(mktemp -d)
python=/usr/bin/python3  # Debian's, with python3-serial
python_option=()
"$python" -c 'import serial' 2>/dev/null && python_option=(--python "$python")

source bench/ser2net_harness.sh
source bench/simulators.sh
pids=()
stop_all() {
  ser2net_stop
  stop_simulators
  rm -rf "$run"
}
trap stop_all EXIT
simulators=3
[[ $network == yes ]] && simulators=6
links=()
for ((i = 0; i < simulators; i++)); do links+=("$run/sim-$i"); done
start_simulators "$build/sim/kel900-sim" "${links[@]}"
echo "# $(lscpu | sed -n 's/^Model name: *//p' | head -n1), CPUs $(taskset -pc $$ | sed 's/.*: //'), kernel $(uname -r)," \
  "library at ${KEL900_BENCH_REVISION:-$(git rev-parse --short HEAD)}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
bench=$build/bench/kel900_bench_interleaved
if [[ $network == no ]]; then
  "$bench" "${python_option[@]}" "$@" "${links[@]}"
  exit 0
fi

shim=$run/pty_modem_shim.so
cc -O2 -Wall -shared -fPIC -o "$shim" tests/windows/pty_modem_shim.c -ldl
mapfile -t ports < <(ser2net_free_ports $((2 * simulators)))
pairs=() targets=()
for ((i = 0; i < simulators; i++)); do
  pairs+=("$(readlink -f "${links[i]}")" "${ports[2 * i]}" "${ports[2 * i + 1]}")
  targets+=("${links[i]},${ports[2 * i]},${ports[2 * i + 1]}")
done
ser2net_write_pairs_config "$run/ser2net.yaml" "${pairs[@]}"
ser2net_start "$run/ser2net.yaml" "$shim" "$run/ser2net.log" "${ports[@]}"
pyserial_socket=() pyserial_rfc2217=()
if ((${#python_option[@]})); then pyserial_socket=(,pyserial:socket) pyserial_rfc2217=(,pyserial:rfc2217); fi
"$bench" "${python_option[@]}" --clients "library:socket,raw:socket${pyserial_socket[*]}" "$@" "${targets[@]}"
"$bench" "${python_option[@]}" --clients "library:rfc2217,raw:socket${pyserial_rfc2217[*]}" "$@" "${targets[@]}"
