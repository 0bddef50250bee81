# SPDX-License-Identifier: MIT
# Debian's ser2net in front of a simulator's pty, from a script: a free loopback port, the wait until
# it listens (read from /proc/net/tcp: a probing connect would make ser2net open the device), and
# ser2net started on a configuration and stopped by its process id. Source it.

# Prints a TCP port on 127.0.0.1 that is free now.
free_tcp_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True once 127.0.0.1:PORT listens, within SECONDS (default 10).
wait_until_listening() {  # port, [seconds]
  local wanted deadline=$((SECONDS + ${2:-10}))
  wanted=$(printf '0100007F:%04X' "$1")
  while ((SECONDS <= deadline)); do
    awk -v wanted="$wanted" '$2 == wanted && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp && return 0
    sleep 0.01  # polling the table, not guessing a delay
  done
  return 1
}

# Starts ser2net in the foreground mode (-n) on CONFIG with PRELOAD (a shim, may be empty) in
# LD_PRELOAD, its output appended to LOG; sets ser2net_pid; true once every PORT listens.
ser2net_start() {  # config, log, preload, port...
  local config=$1 log=$2 preload=$3 port ser2net
  shift 3
  ser2net=$(PATH=$PATH:/usr/sbin:/sbin command -v ser2net) || { echo "ser2net is missing (scripts/setup.sh)" >>"$log"; return 1; }
  LD_PRELOAD=$preload "$ser2net" -n -u -c "$config" >>"$log" 2>&1 &
  ser2net_pid=$!
  for port in "$@"; do wait_until_listening "$port" || return 1; done
}

# Stops the ser2net that ser2net_start started, by its process id.
ser2net_stop() {
  if [[ -n ${ser2net_pid:-} ]]; then
    kill -TERM "$ser2net_pid" 2>/dev/null || true
    wait "$ser2net_pid" 2>/dev/null || true
    ser2net_pid=
  fi
}
