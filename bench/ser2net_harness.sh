# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# ser2net 4 in front of the simulator's pty, for scripts/bench.sh (sourced; bash).
# Three connections to the same device, used one at a time: RFC 2217 and raw TCP with chardelay off,
# and raw TCP with ser2net's default chardelay. ptys have no modem lines: ser2net runs with the
# modem-line shim preloaded. Listens on 127.0.0.1 only.

ser2net_pid=

# COUNT (default 3) free TCP ports on 127.0.0.1, one per line.
ser2net_free_ports() {
  /usr/bin/python3 - "${1:-3}" <<'PY'
import socket
import sys
sockets = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print("\n".join(str(s.getsockname()[1]) for s in sockets))
PY
}

# ser2net_write_config FILE DEVICE RFC2217_PORT RAW_PORT RAW_CHARDELAY_PORT
ser2net_write_config() {
  local file=$1 device=$2
  cat >"$file" <<YAML
%YAML 1.1
---
connection: &bench_rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$3
  connector: serialdev,$device,9600n81,local
  options:
    chardelay: false
connection: &bench_raw
  accepter: tcp,127.0.0.1,$4
  connector: serialdev,$device,9600n81,local
  options:
    chardelay: false
connection: &bench_raw_chardelay
  accepter: tcp,127.0.0.1,$5
  connector: serialdev,$device,9600n81,local
YAML
}

# ser2net_write_pairs_config FILE DEVICE RAW_PORT RFC2217_PORT [DEVICE RAW_PORT RFC2217_PORT]...:
# a raw TCP and an RFC 2217 accepter (chardelay off) for each device, for the interleaved bench.
ser2net_write_pairs_config() {
  local file=$1 n=0
  shift
  printf '%%YAML 1.1\n---\n' >"$file"
  while (($# >= 3)); do
    cat >>"$file" <<YAML
connection: &bench_raw_$n
  accepter: tcp,127.0.0.1,$2
  connector: serialdev,$1,9600n81,local
  options:
    chardelay: false
connection: &bench_rfc2217_$n
  accepter: telnet(rfc2217),tcp,127.0.0.1,$3
  connector: serialdev,$1,9600n81,local
  options:
    chardelay: false
YAML
    shift 3
    n=$((n + 1))
  done
}

# ser2net_start CONFIG SHIM LOG PORT...: starts ser2net and returns once every port accepts.
ser2net_start() {
  local config=$1 shim=$2 log=$3
  shift 3
  env LD_PRELOAD="$shim" ser2net -n -u -c "$config" >"$log" 2>&1 &
  ser2net_pid=$!
  local port tries
  for port in "$@"; do
    for ((tries = 0; ; tries++)); do
      [[ -n $(ss -Hltn "sport = :$port") ]] && break
      if ! kill -0 "$ser2net_pid" 2>/dev/null || ((tries > 500)); then
        echo "bench: ser2net did not come up on port $port" >&2
        cat "$log" >&2
        return 1
      fi
      sleep 0.01
    done
  done
}

# Waits until ser2net has closed DEVICE after a client left: the next connection would otherwise be
# told "Port already in use".
ser2net_await_device_closed() {
  local device tries fd
  device=$(readlink -f "$1")
  for ((tries = 0; tries < 500; tries++)); do
    local held=no
    for fd in /proc/"$ser2net_pid"/fd/*; do
      [[ $(readlink "$fd" 2>/dev/null) == "$device" ]] && held=yes && break
    done
    [[ $held == no ]] && return 0
    sleep 0.01
  done
  echo "bench: ser2net still holds $device" >&2
  return 1
}

ser2net_stop() {
  if [[ -n $ser2net_pid ]]; then
    kill -TERM "$ser2net_pid" 2>/dev/null || true
    wait "$ser2net_pid" 2>/dev/null || true
    ser2net_pid=
  fi
}
