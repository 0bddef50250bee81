#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One run of the Windows integration tests (GoogleTest, linked with the DLL) under Wine, against the
# Linux kel900-sim or kel900-sim.exe: the ctest entries wine.<arch>.<job> of a Windows build run it
# (tests/windows/CMakeLists.txt), through tests/windows/wine.sh, which sets up the Wine prefix. JOB:
#   local        the simulator's pty as a local COM port (the pty modem-line shim preloaded into Wine)
#   local-plain  the same without the shim: on a bare pty Wine's modem-line calls fail and every event
#                wait ends at once, failure paths a real port rarely takes
#   raw-tcp      KEL900_COM7 naming Debian's ser2net (raw TCP) in front of the pty
#   rfc2217      the same with RFC 2217
#   sim-tcp      KEL900_COM7 naming kel900-sim.exe's own raw TCP server under Wine (no ser2net)
#   sim-rfc2217  kel900-sim.exe's own RFC 2217 server
# Each run has its own simulator, ser2net and COM names (COM_NUMBER and COM_NUMBER + 1), so the runs
# go side by side; each test runs in a process of its own. Prints the closing line, and everything on
# a failure; exits non-zero when a test failed.
#
# Usage: tests/windows/run_wine_tests.sh JOB WIN_BUILD_DIR COM_NUMBER LINUX_KEL900_SIM
#        (WINEPREFIX set and created, as tests/windows/wine.sh --env does)
#    or: tests/windows/run_wine_tests.sh [WIN32_BUILD_DIR] [WIN64_BUILD_DIR]
#        every Wine test of both builds (default build/win32 build/win64): ctest -L wine in each
# Environment: GTEST_FILTER      the tests to run (GoogleTest's filter), as for any GoogleTest program
#              KEL900_WINE_BITS 32 for the i686 build (its local run goes without the shim when
#                               there is no 32-bit C compiler)
# Headless: needs no display. Needs wine, wine32, wine64 (i386 enabled), a C compiler for the shim
# (gcc-multilib for its 32-bit build), ser2net and python3 (a free TCP port).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

case ${1:-} in
  local | local-plain | raw-tcp | rfc2217 | sim-tcp | sim-rfc2217) ;;
  *)
    # Both builds' Wine entries in one ctest run, side by side.
    status=0
    for dir in "${1:-$repo/build/win32}" "${2:-$repo/build/win64}"; do
      ctest --test-dir "$dir" -L wine -j "$(nproc)" --output-on-failure || status=1
    done
    exit "$status"
    ;;
esac
kind=$1
dir=$(cd "${2:?usage: run_wine_tests.sh JOB WIN_BUILD_DIR COM_NUMBER LINUX_KEL900_SIM}" && pwd)
number=${3:?COM number}
sim=${4:?the Linux kel900-sim}
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix (tests/windows/wine.sh --env)}"
source "$repo/scripts/lib/simulator.sh"
source "$repo/scripts/lib/ser2net.sh"

for tool in wine cc python3; do
  command -v "$tool" >/dev/null || { echo "run_wine_tests: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
for file in kel900.dll kel900_unload_probe.exe kel900_wine_integration_tests.exe kel900-sim.exe; do
  [[ -f $dir/$file ]] || { echo "run_wine_tests: no $dir/$file (scripts/build-windows.sh)" >&2; exit 2; }
done
[[ -x $sim ]] || { echo "run_wine_tests: no $sim (build the Linux tree first)" >&2; exit 2; }
run_dir=$dir/wine-run/$kind
rm -rf "$run_dir"
mkdir -p "$run_dir"
seconds_since() { awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }'; }

# The shim, for each word size Wine runs in; ld.so picks the right one through $LIB.
shim_root=$run_dir/shim
shim_preload="$shim_root/\$LIB/pty_modem_shim.so"
mkdir -p "$shim_root/lib/x86_64-linux-gnu" "$shim_root/lib/i386-linux-gnu"
cc -O2 -Wall -shared -fPIC -o "$shim_root/lib/x86_64-linux-gnu/pty_modem_shim.so" "$repo/tests/windows/pty_modem_shim.c" -ldl
shim32=yes
if ! cc -m32 -O2 -Wall -shared -fPIC -o "$shim_root/lib/i386-linux-gnu/pty_modem_shim.so" \
        "$repo/tests/windows/pty_modem_shim.c" -ldl 2>"$run_dir/shim32.log"; then
  shim32=no
  echo "note: no 32-bit C compiler (gcc-multilib): the 32-bit local run goes without the shim"
fi

sim_link=com$number  # the dosdevices names of the simulator's pty
sim_high_link=com$((number + 1))
sim_pid=
stop_simulator() {
  if [[ -n $sim_pid ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
  rm -f "$WINEPREFIX/dosdevices/$sim_link" "$WINEPREFIX/dosdevices/$sim_high_link"
}
sim_files=(--log-file "$run_dir/sim.log" --control "$run_dir/control" --answers "$run_dir/sim.answers")
mkfifo "$run_dir/control"
# kel900-sim.exe under Wine, serving TCP itself (option --tcp or --rfc2217) on a port it picks, with
# its control FIFO, log and answers file on Z:.
windows_simulator() {  # option
  cd "$dir" && exec wine kel900-sim.exe "$1" 127.0.0.1:0 --log-file "Z:$run_dir/sim.log" \
    --control "Z:$run_dir/control" --answers "Z:$run_dir/sim.answers"
}

# ser2net in front of the simulator's pty, driven by a helper process that owns it: it starts
# ser2net, then takes "stop MARKER" and "start MARKER" lines from a FIFO (written by the test program
# through Z:) and answers each with "MARKER ok" or "MARKER failed" in a file.
network_control=$run_dir/ser2net-control
network_answers=$run_dir/ser2net.answers
network_pid=
raw_tcp_port=
rfc2217_port=
serve_network() {  # runs in the helper process
  local command marker
  start() { ser2net_start "$run_dir/ser2net.yaml" "$run_dir/ser2net.log" "$shim_root/lib/x86_64-linux-gnu/pty_modem_shim.so" \
                          "$raw_tcp_port" "$rfc2217_port"; }
  trap 'ser2net_stop; exit 0' TERM
  if start; then echo "ready ok"; else echo "ready failed"; fi >>"$network_answers"
  exec 3<>"$network_control"  # read and write: no end of file between two writers
  while read -r command marker <&3; do
    case $command in
      stop) ser2net_stop; echo "$marker ok" ;;
      start) if start; then echo "$marker ok"; else echo "$marker failed"; fi ;;
      *) echo "$marker failed" ;;
    esac >>"$network_answers"
  done
}
start_network() {
  raw_tcp_port=$(free_tcp_port)
  rfc2217_port=$(free_tcp_port)
  local device
  device=$(readlink -f "$sim_served")
  cat >"$run_dir/ser2net.yaml" <<CONFIG
connection: &raw
  accepter: tcp,127.0.0.1,$raw_tcp_port
  connector: serialdev,$device,9600n81,local
  options:
    chardelay: false
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port
  connector: serialdev,$device,9600n81,local
  options:
    chardelay: false
CONFIG
  mkfifo "$network_control"
  : >"$network_answers"
  serve_network &
  network_pid=$!
  local deadline=$((SECONDS + 15))
  until grep -q '^ready ' "$network_answers"; do
    if ((SECONDS > deadline)) || ! kill -0 "$network_pid" 2>/dev/null; then break; fi
    sleep 0.01  # polling for the helper's readiness line
  done
  if ! grep -q '^ready ok' "$network_answers"; then
    echo "run_wine_tests: ser2net did not start" >&2
    cat "$run_dir/ser2net.log" >&2
    exit 2
  fi
}
stop_network() {
  if [[ -n $network_pid ]]; then
    kill -TERM "$network_pid" 2>/dev/null || true
    wait "$network_pid" 2>/dev/null || true
    network_pid=
  fi
}
stop_everything() {
  stop_network
  stop_simulator
}
trap stop_everything EXIT

case $kind in
  sim-tcp) sim_start "$run_dir/sim.out" "$run_dir/sim.stderr" 60 windows_simulator --tcp ;;
  sim-rfc2217) sim_start "$run_dir/sim.out" "$run_dir/sim.stderr" 60 windows_simulator --rfc2217 ;;
  *) sim_start "$run_dir/sim.out" "$run_dir/sim.stderr" 10 "$sim" --link "$WINEPREFIX/dosdevices/$sim_link" "${sim_files[@]}" &&
       ln -sfn "$sim_link" "$WINEPREFIX/dosdevices/$sim_high_link" ;;
esac || { echo "run_wine_tests: the simulator did not start" >&2; cat "$run_dir/sim.stderr" >&2; exit 2; }
case $kind in sim-*) ;; *) start_network ;; esac

# What the tests take the port for: the simulator's own servers behave as ser2net's.
case $kind in
  local-plain) port_kind=local ;;
  sim-tcp) port_kind=raw-tcp ;;
  sim-rfc2217) port_kind=rfc2217 ;;
  *) port_kind=$kind ;;
esac
preload=()
case $kind in
  local) com7=(KEL900_COM7="\\\\.\\COM$number")
         if [[ ${KEL900_WINE_BITS:-64} == 64 || $shim32 == yes ]]; then
           preload=(LD_PRELOAD="$shim_preload" KEL900_MODEM_SHIM=1)
         fi ;;
  local-plain) com7=(KEL900_COM7="\\\\.\\COM$number") ;;
  raw-tcp) com7=(KEL900_COM7="socket://127.0.0.1:$raw_tcp_port") ;;
  rfc2217) com7=(KEL900_COM7="rfc2217://127.0.0.1:$rfc2217_port") ;;
  sim-*) com7=(KEL900_COM7="$sim_served") ;;
esac
output=$run_dir/tests.out
started=$(date +%s.%N)
rc=0
(cd "$dir" && env "${preload[@]}" "${com7[@]}" KEL900_TEST_PORT_KIND="$port_kind" \
     KEL900_SIM_CONTROL="$run_dir/control" KEL900_SIM_LOG="$run_dir/sim.log" \
     KEL900_SIM_ERRORS="$run_dir/sim.stderr" KEL900_SIM_ANSWERS="$run_dir/sim.answers" \
     KEL900_SIM_PORT="$number" KEL900_SIM_HIGH_PORT=$((number + 1)) \
     KEL900_COM8="socket://127.0.0.1:$raw_tcp_port" KEL900_COM9="rfc2217://127.0.0.1:$rfc2217_port" \
     KEL900_SER2NET_CONTROL="$network_control" KEL900_SER2NET_ACK="$network_answers" \
     timeout 1500 wine kel900_wine_integration_tests.exe) >"$output" 2>"$run_dir/wine.log" || rc=$?
stop_everything
closing=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$output" | tail -n 1 || true)
grep -E '^\[  FAILED  \] [A-Za-z]' "$output" || true
echo "$kind: ${closing:-no passing line (exit code $rc)} ($(seconds_since "$started") s)"
if [[ $rc -ne 0 || -z $closing ]]; then
  echo "--- $output"; cat "$output"; echo "--- simulator stderr"; grep -v kel900-gtest-sync "$run_dir/sim.stderr" || true
  echo "--- ser2net"; cat "$run_dir/ser2net.log" 2>/dev/null || true
  exit 1
fi
