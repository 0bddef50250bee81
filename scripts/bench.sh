#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the benchmarks in one run against one standalone simulator (kel900-sim on a pty):
#  - command round trips ("PRA\r" until '>'): a raw termios client, the library, pySerial, side by side;
#  - the same through ser2net 4 (RFC 2217 and raw TCP, chardelay off, and raw TCP with the default
#    chardelay): a raw TCP client, the library (socket://, rfc2217://) and pySerial;
#  - system calls per transaction (strace -f -c; also perf stat where it works), the fixed pauses' overshoot, the CPU of a wait for
#    a silent controller.
# Prints the result lines, then markdown tables with the ratios against the raw clients.
# Not part of the test run. Installs what it needs (python3-serial, strace, ser2net) on Debian.
#
# Usage: scripts/bench.sh [--rounds N] [--repeats N] [--quick] [--no-strace] [--no-network]
#        Pin it with taskset: taskset -c 0,1 scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

rounds=3000
repeats=5
warmup=200
with_strace=yes
with_network=yes
command_line="scripts/bench.sh $*"
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --quick) rounds=500; repeats=1; warmup=50; shift ;;
    --no-strace) with_strace=no; shift ;;
    --no-network) with_network=no; shift ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done

scripts/setup.sh --linux-only
bench_packages=(python3-serial strace ser2net iproute2)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  echo "bench: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build=build/bench
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kel900-sim kel900_bench_silent_cpu kel900_bench_roundtrip kel900_bench_fixed_pauses \
  kel900_bench_raw_termios_client kel900_bench_raw_tcp_client >/dev/null
bin=$repo/$build/bench
python=/usr/bin/python3  # Debian's, with python3-serial
run=$repo/$build/bench-run
rm -rf "$run"
mkdir -p "$run"
shim=$run/pty_modem_shim.so
cc -O2 -Wall -shared -fPIC -o "$shim" tests/windows/pty_modem_shim.c -ldl
results=$run/results.txt
: >"$results"

with_perf=no
if [[ $with_strace == yes ]] && command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
  with_perf=yes
fi

sim_pid=
stop_all() {
  ser2net_stop
  if [[ -n $sim_pid ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
source bench/ser2net_harness.sh
trap stop_all EXIT

link=$run/com7
coproc SIMULATOR { exec "$repo/$build/sim/kel900-sim" --link "$link" 2>"$run/sim.stderr"; }
sim_pid=$SIMULATOR_PID
if ! read -r -t 10 ready <&"${SIMULATOR[0]}" || [[ $ready != "kel900-sim: serving on "* ]]; then
  echo "bench: the simulator did not start" >&2
  cat "$run/sim.stderr" >&2
  exit 1
fi

{
  echo "## Machine and command"
  echo
  echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -n1), $(nproc --all) cores; this run may use $(nproc) (CPUs $(taskset -pc $$ | sed 's/.*: //'))"
  echo "- kernel $(uname -r), Debian $(cat /etc/debian_version), $(ser2net -v 2>&1 | head -n1), pySerial $($python -c 'import serial; print(serial.__version__)'), $(strace -V | head -n1)"
  revision=${KEL900_BENCH_REVISION:-$(git rev-parse --short HEAD 2>/dev/null || echo unknown)}
  [[ -n $(git status --porcelain -- src 2>/dev/null) ]] && revision+=" (src/ has uncommitted changes)"
  echo "- library at $revision, $(date -u '+%Y-%m-%d %H:%M UTC'), load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- command: \`$command_line\` ($rounds rounds after $warmup warm-up rounds, $repeats runs per client)"
  echo
} | tee "$run/machine.md"

# run_client SECTION LABEL COMMAND...: one measured run, its result line appended to the results.
run_client() {
  local section=$1 label=$2 line
  shift 2
  [[ $section == ser2net ]] && ser2net_await_device_closed "$link"
  if line=$("$@" --rounds "$rounds" --warmup "$warmup" --label "$label" 2>"$run/$label.stderr"); then
    echo "bench section=$section ${line#bench }" | tee -a "$results"
  else
    local reason
    reason=$(tail -n1 "$run/$label.stderr" | tr -c 'A-Za-z0-9:/.()\n-' '_')
    echo "bench section=$section client=$label unavailable=${reason:-failed}" | tee -a "$results"
  fi
}

# count_syscalls SECTION LABEL COMMAND...: system calls per transaction, from two traced runs.
count_syscalls() {
  local section=$1 label=$2 long=1200 short=200
  shift 2
  [[ $section == ser2net ]] && ser2net_await_device_closed "$link"
  strace -f -c -o "$run/$label.long.strace" "$@" --rounds $long --warmup 20 --label "$label" >/dev/null 2>&1 || return 0
  [[ $section == ser2net ]] && ser2net_await_device_closed "$link"
  strace -f -c -o "$run/$label.short.strace" "$@" --rounds $short --warmup 20 --label "$label" >/dev/null 2>&1 || return 0
  $python bench/bench_report.py syscalls "$section" "$label" $((long - short)) \
    "$run/$label.long.strace" "$run/$label.short.strace" | tee -a "$results"
  [[ $with_perf == yes ]] || return 0
  # The same calls counted by perf's tracepoints, which do not stop the threads.
  local events=raw_syscalls:sys_enter name
  for name in $($python bench/bench_report.py names "$run/$label.long.strace" | tr , ' '); do
    [[ -d /sys/kernel/tracing/events/syscalls/sys_enter_$name || -d /sys/kernel/debug/tracing/events/syscalls/sys_enter_$name ]] &&
      events+=,syscalls:sys_enter_$name
  done
  local n
  for n in $long $short; do
    [[ $section == ser2net ]] && ser2net_await_device_closed "$link"
    perf stat -x, -o "$run/$label.$n.perf" -e "$events" -- "$@" --rounds "$n" --warmup 20 --label "$label" \
      >/dev/null 2>&1 || return 0
  done
  $python bench/bench_report.py syscalls "$section" "$label" $((long - short)) \
    "$run/$label.$long.perf" "$run/$label.$short.perf" | tee -a "$results"
}

echo "== round trips over the pty"
pty_clients() {
  "$1" pty raw_termios "$bin/kel900_bench_raw_termios_client" "$link"
  "$1" pty library "$bin/kel900_bench_roundtrip" "$link"
  "$1" pty pyserial "$python" bench/pyserial_client.py "$link"
}
for ((r = 0; r < repeats; r++)); do pty_clients run_client; done
[[ $with_strace == yes ]] && pty_clients count_syscalls

echo "== fixed pauses (library, standalone simulator)"
"$bin/kel900_bench_fixed_pauses" "$link" | tee -a "$results"
if [[ $with_strace == yes ]]; then
  # The pauses alone: the sleep calls' durations. Only the sleeps are traced.
  strace -f -T -e trace=clock_nanosleep,nanosleep -o "$run/pauses.strace" \
    "$bin/kel900_bench_fixed_pauses" "$link" >/dev/null
  $python bench/bench_report.py sleeps "$run/pauses.strace" | tee -a "$results"
fi

if [[ $with_network == yes ]]; then
  echo "== round trips through ser2net"
  mapfile -t ports < <(ser2net_free_ports)
  rfc2217_port=${ports[0]} raw_port=${ports[1]} chardelay_port=${ports[2]}
  ser2net_write_config "$run/ser2net.yaml" "$link" "$rfc2217_port" "$raw_port" "$chardelay_port"
  ser2net_start "$run/ser2net.yaml" "$shim" "$run/ser2net.log" "${ports[@]}"
  network_clients() {
    "$1" ser2net raw_tcp "$bin/kel900_bench_raw_tcp_client" "127.0.0.1:$raw_port"
    "$1" ser2net library_socket "$bin/kel900_bench_roundtrip" "socket://127.0.0.1:$raw_port"
    "$1" ser2net library_rfc2217 "$bin/kel900_bench_roundtrip" "rfc2217://127.0.0.1:$rfc2217_port"
    "$1" ser2net pyserial_socket "$python" bench/pyserial_client.py "socket://127.0.0.1:$raw_port"
    "$1" ser2net pyserial_rfc2217 "$python" bench/pyserial_client.py "rfc2217://127.0.0.1:$rfc2217_port"
  }
  for ((r = 0; r < repeats; r++)); do network_clients run_client; done
  # ser2net's default chardelay: a few hundred rounds show its cost.
  saved_rounds=$rounds
  rounds=300
  run_client ser2net raw_tcp_default_chardelay "$bin/kel900_bench_raw_tcp_client" "127.0.0.1:$chardelay_port"
  rounds=$saved_rounds
  [[ $with_strace == yes ]] && network_clients count_syscalls
  ser2net_await_device_closed "$link"
  ser2net_stop
fi

echo "== CPU of a wait for a silent controller (library, in-process simulator)"
"$bin/kel900_bench_silent_cpu" 3 | tail -n1

echo
$python bench/bench_report.py table "$results" | tee "$run/tables.md"
echo "(all files of this run: $run)"
