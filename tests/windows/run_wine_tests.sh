#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLLs under Wine: checks both export tables, then runs the integration tests
# (GoogleTest, linked with the DLL) of both architectures against kel900-sim: on a local COM port
# (the simulator's pty, with the pty modem-line shim preloaded into Wine; for x86_64 once more
# without it), with KEL900_COM7 naming Debian's ser2net in front of the pty, raw TCP and RFC 2217
# (started here with the shim and stopped by its pid), and with KEL900_COM7 naming kel900-sim.exe's
# own TCP server under Wine (raw for x86_64, RFC 2217 for i686; no ser2net), the nine runs side by
# side; beside them kelctl.exe end to end (tests/windows/kelctl_wine_test.sh) and kel900-panel.exe's
# HTTP API asked by curl (tests/windows/panel_wine_test.sh). Prints every run's closing line; exits
# non-zero when anything failed.
#
# Usage: tests/windows/run_wine_tests.sh [WIN32_BUILD_DIR] [WIN64_BUILD_DIR] [LINUX_BUILD_DIR]
#        (default build/win32 build/win64 build/linux; kel900-sim is LINUX_BUILD_DIR/sim/kel900-sim)
# Environment: KEL900_WINEPREFIX  the Wine prefix (default WIN64_BUILD_DIR/wineprefix, created when
#                                 missing; about 1.3 GB)
#              KEL900_WINE_JOBS   the runs to make (default: all nine, "win64-local win64-raw-tcp
#                                 win64-rfc2217 win64-local-plain win64-sim-tcp win32-local
#                                 win32-raw-tcp win32-rfc2217 win32-sim-rfc2217", "kelctl":
#                                 tests/windows/kelctl_wine_test.sh for both architectures, and
#                                 "panel": tests/windows/panel_wine_test.sh for both)
#              GTEST_FILTER       the tests to run (GoogleTest's filter), as for any GoogleTest program
# Headless: needs no display. Needs wine, wine32, wine64 (i386 enabled), a C compiler for the shim
# (gcc-multilib for its 32-bit build), the mingw-w64 binutils for the export check, ser2net and
# python3 (a free TCP port), and curl for the panel.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"

absolute() { mkdir -p "$1" && (cd "$1" && pwd); }
win32_dir=$(absolute "${1:-build/win32}")
win64_dir=$(absolute "${2:-build/win64}")
linux_dir=$(absolute "${3:-build/linux}")
export WINEPREFIX=${KEL900_WINEPREFIX:-$win64_dir/wineprefix}
run_dir=$win64_dir/wine-run
mkdir -p "$run_dir"

# Headless and quiet; a crashing test process ends instead of waiting in the debugger.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

seconds_since() { awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }'; }

for tool in wine wineserver cc python3 curl; do
  command -v "$tool" >/dev/null || { echo "run_wine_tests: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
for dir in "$win32_dir" "$win64_dir"; do
  for file in kel900.dll kel900_unload_probe.exe kel900_wine_integration_tests.exe kel900-sim.exe kelctl.exe \
              kel900-panel.exe; do
    [[ -f $dir/$file ]] || { echo "run_wine_tests: no $dir/$file (scripts/build-windows.sh)" >&2; exit 2; }
  done
done
ser2net=$(PATH=$PATH:/usr/sbin:/sbin command -v ser2net || true)
[[ -n $ser2net ]] || { echo "run_wine_tests: ser2net is missing (scripts/setup.sh)" >&2; exit 2; }
sim=$linux_dir/sim/kel900-sim
if [[ ! -x $sim && -f $linux_dir/CMakeCache.txt ]]; then cmake --build "$linux_dir" --target kel900-sim >/dev/null; fi
[[ -x $sim ]] || { echo "run_wine_tests: no $sim (build the Linux tree first)" >&2; exit 2; }

failures=0

echo "== export tables"
for dir in "$win32_dir" "$win64_dir"; do
  tests/abi/check_dll_exports.sh "$dir/kel900.dll" src/api/kel900.def || failures=$((failures + 1))
done

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating the Wine prefix $WINEPREFIX"
  started=$(date +%s.%N)
  wineboot -i >"$run_dir/wineboot.log" 2>&1 || { cat "$run_dir/wineboot.log" >&2; exit 2; }
  wineserver -w
  echo "prefix created in $(seconds_since "$started") s"
fi

# The shim, for each word size Wine runs in; ld.so picks the right one through $LIB.
shim_root=$run_dir/shim
shim_preload="$shim_root/\$LIB/pty_modem_shim.so"
mkdir -p "$shim_root/lib/x86_64-linux-gnu" "$shim_root/lib/i386-linux-gnu"
cc -O2 -Wall -shared -fPIC -o "$shim_root/lib/x86_64-linux-gnu/pty_modem_shim.so" tests/windows/pty_modem_shim.c -ldl
shim32=yes
if ! cc -m32 -O2 -Wall -shared -fPIC -o "$shim_root/lib/i386-linux-gnu/pty_modem_shim.so" \
        tests/windows/pty_modem_shim.c -ldl 2>"$run_dir/shim32.log"; then
  shim32=no
  echo "note: no 32-bit C compiler (gcc-multilib): the 32-bit local run goes without the shim"
fi

sim_pid=
sim_device=
sim_link=com7       # the dosdevices names of the simulator's pty
sim_high_link=com12
stop_simulator() {
  if [[ -n $sim_pid ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}

# Starts kel900-sim on a fresh pty linked as $sim_link (and $sim_high_link), and waits for its
# readiness line.
start_simulator() {
  local control=$run_dir/control
  rm -f "$run_dir/sim.log" "$run_dir/sim.stderr" "$run_dir/sim.answers" "$control"
  mkfifo "$control"
  coproc SIMULATOR { exec "$sim" --link "$WINEPREFIX/dosdevices/$sim_link" --log-file "$run_dir/sim.log" \
                          --control "$control" --answers "$run_dir/sim.answers" 2>"$run_dir/sim.stderr"; }
  sim_pid=$SIMULATOR_PID
  local line=
  if ! read -r -t 10 line <&"${SIMULATOR[0]}" || [[ $line != "kel900-sim: serving on "* ]]; then
    echo "run_wine_tests: the simulator did not start: $line" >&2
    cat "$run_dir/sim.stderr" >&2
    exit 2
  fi
  sim_device=${line#kel900-sim: serving on }
  ln -sfn "$sim_link" "$WINEPREFIX/dosdevices/$sim_high_link"
}

# kel900-sim.exe of one architecture under Wine, serving TCP itself (option --tcp or --rfc2217) on a
# port it picks, with its control FIFO, log and answers file on Z:; waits for its readiness line.
start_windows_simulator() {  # build dir, option
  local control=$run_dir/control
  rm -f "$run_dir/sim.log" "$run_dir/sim.stderr" "$run_dir/sim.answers" "$control"
  mkfifo "$control"
  coproc SIMULATOR { cd "$1" && exec wine kel900-sim.exe "$2" 127.0.0.1:0 --log-file "Z:$run_dir/sim.log" \
                          --control "Z:$control" --answers "Z:$run_dir/sim.answers" 2>"$run_dir/sim.stderr"; }
  sim_pid=$SIMULATOR_PID
  local line=
  if ! read -r -t 60 line <&"${SIMULATOR[0]}" || [[ $line != "kel900-sim: serving on "* ]]; then
    echo "run_wine_tests: kel900-sim.exe did not start: $line" >&2
    cat "$run_dir/sim.stderr" >&2
    exit 2
  fi
  line=${line%$'\r'}
  sim_device=${line#kel900-sim: serving on }
}

# ser2net in front of the simulator's pty, driven by a helper process that owns it: it starts
# ser2net, then takes "stop MARKER" and "start MARKER" lines from a FIFO (written by the test program
# through Z:) and answers each with "MARKER ok" or "MARKER failed" in a file.
network_control=$run_dir/ser2net-control
network_answers=$run_dir/ser2net.answers
network_pid=
raw_tcp_port=
rfc2217_port=

free_tcp_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True once 127.0.0.1:PORT listens (read from /proc/net/tcp: a probing connect would make ser2net
# open the device), within 10 s.
wait_until_listening() {
  local wanted deadline=$((SECONDS + 10))
  wanted=$(printf '0100007F:%04X' "$1")
  while ((SECONDS <= deadline)); do
    awk -v wanted="$wanted" '$2 == wanted && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp && return 0
    sleep 0.01  # polling the table, not guessing a delay
  done
  return 1
}

serve_network() {  # runs in the helper process
  local ser2net_pid=
  start_ser2net() {
    LD_PRELOAD="$shim_root/lib/x86_64-linux-gnu/pty_modem_shim.so" "$ser2net" -n -u -c "$run_dir/ser2net.yaml" \
      >>"$run_dir/ser2net.log" 2>&1 &
    ser2net_pid=$!
    wait_until_listening "$raw_tcp_port" && wait_until_listening "$rfc2217_port"
  }
  stop_ser2net() {
    if [[ -n $ser2net_pid ]]; then
      kill -TERM "$ser2net_pid" 2>/dev/null || true
      wait "$ser2net_pid" 2>/dev/null || true
      ser2net_pid=
    fi
  }
  trap 'stop_ser2net; exit 0' TERM
  local command marker
  if start_ser2net; then echo "ready ok"; else echo "ready failed"; fi >>"$network_answers"
  exec 3<>"$network_control"  # read and write: no end of file between two writers
  while read -r command marker <&3; do
    case $command in
      stop) stop_ser2net; echo "$marker ok" ;;
      start) if start_ser2net; then echo "$marker ok"; else echo "$marker failed"; fi ;;
      *) echo "$marker failed" ;;
    esac >>"$network_answers"
  done
}

start_network() {
  raw_tcp_port=$(free_tcp_port)
  rfc2217_port=$(free_tcp_port)
  local device
  device=$(readlink -f "$sim_device")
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
  rm -f "$network_control" "$network_answers" "$run_dir/ser2net.log"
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

# The integration tests (GoogleTest, linked with the DLL) of one architecture and one kind of port,
# each test in a process of its own: on a local COM port (local: the simulator's pty as COM<number>,
# with the modem-line shim; local-plain: without it), with KEL900_COM7 naming ser2net's raw TCP
# (raw-tcp) or RFC 2217 (rfc2217) port in front of the pty, or kel900-sim.exe's own raw TCP
# (sim-tcp) or RFC 2217 (sim-rfc2217) server. Every job has its own simulator, ser2net and COM
# number, so the jobs run side by side; the tests mostly wait on the line. Writes its closing line
# to name.summary.
run_integration_job() {  # name, build dir, kind, COM number
  local name=$1 dir=$2 kind=$3 number=$4 com7 output started rc=0 closing preload=() port_kind
  run_dir=$run_base/$name
  mkdir -p "$run_dir"
  network_control=$run_dir/ser2net-control
  network_answers=$run_dir/ser2net.answers
  sim_link=com$number
  sim_high_link=com$((number + 1))
  trap stop_everything EXIT
  case $kind in
    sim-tcp) start_windows_simulator "$dir" --tcp ;;
    sim-rfc2217) start_windows_simulator "$dir" --rfc2217 ;;
    *) start_simulator; start_network ;;
  esac
  # What the tests take the port for: the simulator's own servers behave as ser2net's.
  case $kind in
    local-plain) port_kind=local ;;
    sim-tcp) port_kind=raw-tcp ;;
    sim-rfc2217) port_kind=rfc2217 ;;
    *) port_kind=$kind ;;
  esac
  case $kind in
    local) com7=(KEL900_COM7="\\\\.\\COM$number")
           if [[ $name != win32-* || $shim32 == yes ]]; then preload=(LD_PRELOAD="$shim_preload" KEL900_MODEM_SHIM=1); fi ;;
    local-plain) com7=(KEL900_COM7="\\\\.\\COM$number") ;;
    raw-tcp) com7=(KEL900_COM7="socket://127.0.0.1:$raw_tcp_port") ;;
    rfc2217) com7=(KEL900_COM7="rfc2217://127.0.0.1:$rfc2217_port") ;;
    sim-*) com7=(KEL900_COM7="$sim_device") ;;
  esac
  output=$run_dir/tests.out
  started=$(date +%s.%N)
  (cd "$dir" && env "${preload[@]}" "${com7[@]}" KEL900_TEST_PORT_KIND="$port_kind" \
       KEL900_SIM_CONTROL="$run_dir/control" KEL900_SIM_LOG="$run_dir/sim.log" \
       KEL900_SIM_ERRORS="$run_dir/sim.stderr" KEL900_SIM_ANSWERS="$run_dir/sim.answers" \
       KEL900_SIM_PORT="$number" KEL900_SIM_HIGH_PORT=$((number + 1)) \
       KEL900_COM8="socket://127.0.0.1:$raw_tcp_port" KEL900_COM9="rfc2217://127.0.0.1:$rfc2217_port" \
       KEL900_SER2NET_CONTROL="$network_control" KEL900_SER2NET_ACK="$network_answers" \
       timeout 1500 wine kel900_wine_integration_tests.exe) >"$output" 2>"$run_dir/wine.log" || rc=$?
  stop_everything
  closing=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$output" | tail -n 1 || true)
  {
    grep -E '^\[  FAILED  \] [A-Za-z]' "$output" || true
    echo "$name: ${closing:-no passing line (exit code $rc)} ($(seconds_since "$started") s)"
    if [[ $rc -ne 0 || -z $closing ]]; then
      echo "--- $output"; cat "$output"; echo "--- simulator stderr"; grep -v kel900-gtest-sync "$run_dir/sim.stderr" || true
      echo "--- ser2net"; cat "$run_dir/ser2net.log" 2>/dev/null || true
    fi
  } >"$run_base/$name.summary"
  [[ $rc -eq 0 && -n $closing ]]
}

echo "== Integration tests against the DLL under Wine"
run_base=$win64_dir/wine-run/integration
rm -rf "$run_base"
mkdir -p "$run_base"
jobs_started=$(date +%s.%N)
job_pids=()
job_names=()
number=20
for arch in win64 win32; do
  if [[ $arch == win64 ]]; then arch_dir=$win64_dir; else arch_dir=$win32_dir; fi
  kinds=(local raw-tcp rfc2217)
  # Once without the shim: on a bare pty Wine's modem-line calls fail and every event wait ends at
  # once, failure paths a real port rarely takes. The simulator's own servers once for each
  # architecture of kel900-sim.exe, raw with the 64-bit one, RFC 2217 with the 32-bit one.
  if [[ $arch == win64 ]]; then kinds+=(local-plain sim-tcp); else kinds+=(sim-rfc2217); fi
  for kind in "${kinds[@]}"; do
    if [[ " ${KEL900_WINE_JOBS:-$arch-$kind} " != *" $arch-$kind "* ]]; then continue; fi
    run_integration_job "$arch-$kind" "$arch_dir" "$kind" "$number" &
    job_pids+=($!)
    job_names+=("$arch-$kind")
    number=$((number + 2))
  done
done
# kelctl.exe of both architectures end to end against kel900-sim.exe, beside the integration jobs.
if [[ " ${KEL900_WINE_JOBS:-kelctl} " == *" kelctl "* ]]; then
  (
    status=0
    for arch in win64 win32; do
      if [[ $arch == win64 ]]; then arch_dir=$win64_dir; com=60; else arch_dir=$win32_dir; com=62; fi
      started=$(date +%s.%N)
      if tests/windows/kelctl_wine_test.sh "$arch_dir" "$sim" "$com" >"$run_base/kelctl-$arch.out" 2>&1; then
        :
      else
        status=1
        cat "$run_base/kelctl-$arch.out"
      fi
      echo "kelctl-$arch: $(tail -n 1 "$run_base/kelctl-$arch.out") ($(seconds_since "$started") s)"
    done
    exit "$status"
  ) >"$run_base/kelctl.summary" 2>&1 &
  job_pids+=($!)
  job_names+=(kelctl)
fi
# kel900-panel.exe of both architectures, its HTTP API asked from here by curl.
if [[ " ${KEL900_WINE_JOBS:-panel} " == *" panel "* ]]; then
  (
    status=0
    for arch in win64 win32; do
      if [[ $arch == win64 ]]; then arch_dir=$win64_dir; else arch_dir=$win32_dir; fi
      started=$(date +%s.%N)
      if tests/windows/panel_wine_test.sh "$arch_dir" >"$run_base/panel-$arch.out" 2>&1; then
        :
      else
        status=1
        cat "$run_base/panel-$arch.out"
      fi
      echo "panel-$arch: $(tail -n 1 "$run_base/panel-$arch.out") ($(seconds_since "$started") s)"
    done
    exit "$status"
  ) >"$run_base/panel.summary" 2>&1 &
  job_pids+=($!)
  job_names+=(panel)
fi
for i in "${!job_pids[@]}"; do
  wait "${job_pids[$i]}" || failures=$((failures + 1))
  cat "$run_base/${job_names[$i]}.summary" 2>/dev/null || echo "${job_names[$i]}: no summary"
done
wineserver -w
echo "integration jobs side by side: $(seconds_since "$jobs_started") s"

if ((failures > 0)); then
  echo "== Windows tests: $failures part(s) failed"
  exit 1
fi
echo "== Windows tests passed"
