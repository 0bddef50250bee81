#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kel900-mqtt.exe under Wine against Debian's mosquitto on loopback (with a user and password) and
# the Linux kel900-sim on a pty linked as COM<n> in the prefix: the checks made before it connects
# (a password file every user may read refused, judged from the file's access list as Wine derives
# it from the mode bits; a --config file with Windows paths; an mqtts:// broker refused), a get and
# a set request answered on the gateway's reply/ topic and seen on the simulator's side, and Ctrl-C
# (SIGINT, which Wine hands to the console control handler as CTRL_C_EVENT) stopping a running
# motor, saying offline and ending with 0. Prints "N passed, N failed"; exits non-zero on a failure.
# Usage: tests/windows/mqtt_wine_test.sh WIN_BUILD_DIR LINUX_KEL900_SIM COM_NUMBER
#        (WINEPREFIX set and created; WIN_BUILD_DIR holds kel900-mqtt.exe and kel900.dll;
#        COM_NUMBER is a free name in the prefix)
# pass never fails, so `A && pass || fail` is an if-then-else here.
# shellcheck disable=SC2015
set -u
usage="usage: mqtt_wine_test.sh WIN_BUILD_DIR LINUX_KEL900_SIM COM_NUMBER"
build=$(cd "${1:?$usage}" && pwd)
linux_sim=${2:?$usage}
com=${3:?$usage}
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix}"
export PATH=/usr/sbin:$PATH
for tool in mosquitto mosquitto_passwd mosquitto_rr mosquitto_sub; do
  command -v "$tool" >/dev/null || { echo "mqtt_wine_test: $tool is missing (scripts/setup.sh)"; exit 2; }
done
source "$(dirname "$0")/wine_test_lib.sh"
source "$(dirname "$0")/../../scripts/lib/simulator.sh"

# ---- the broker: loopback, a free port, one user ------------------------------------------------
broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mosquitto_passwd -c -b "$work/mosquitto.passwd" gateway wine-secret >/dev/null 2>&1
cat >"$work/mosquitto.conf" <<END
user root
allow_anonymous false
password_file $work/mosquitto.passwd
persistence false
log_dest stderr
listener $broker_port 127.0.0.1
END
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
pids+=($!)
for _ in $(seq 200); do grep -q "mosquitto version .* running" "$work/mosquitto.log" && break; sleep 0.05; done
grep -q "mosquitto version .* running" "$work/mosquitto.log" ||
  { echo "mqtt_wine_test: mosquitto did not start: $(cat "$work/mosquitto.log")"; exit 1; }
broker=(-h 127.0.0.1 -p "$broker_port" -u gateway -P wine-secret)

# ---- the simulator on a pty, linked as COM<n> -----------------------------------------------------
mkfifo "$work/sim.control"
sim_start "$work/sim.ready" "$work/sim.stderr" 30 "$linux_sim" --link "$WINEPREFIX/dosdevices/com$com" \
  --control "$work/sim.control"
started=$?
pids+=("$sim_pid")
((started == 0)) || { echo "mqtt_wine_test: kel900-sim did not start: $(cat "$work/sim.stderr")"; exit 1; }

# One query to the simulator's control FIFO, answered on its stdout after the readiness line.
query() {  # what
  local tag=q$RANDOM tries=0
  echo "query $tag $1" >"$work/sim.control"
  until grep -q "^$tag " "$work/sim.ready"; do
    ((++tries > 200)) && return 1
    sleep 0.02  # polling for the answer
  done
  sed -n "s/^$tag \(.*\)/\1/p" "$work/sim.ready"
}

# ---- refusals before any connection -----------------------------------------------------------------
printf 'wine-secret\n' >"$work/private.password"
chmod 600 "$work/private.password"
cp "$work/private.password" "$work/open.password"
chmod 644 "$work/open.password"
private_password=$(winepath -w "$work/private.password" 2>/dev/null)
open_password=$(winepath -w "$work/open.password" 2>/dev/null)
id=wine$KEL900_WINE_BITS

gateway_once() {  # kel900-mqtt.exe arguments...: its exit status, stdout and stderr in $work
  local status=0
  (cd "$build" && timeout 120 wine kel900-mqtt.exe "$@") >"$work/once.out" 2>"$work/once.err" || status=$?
  tr -d '\r' <"$work/once.err" >"$work/once.stderr"
  return "$status"
}

gateway_once --port "$com" --broker "mqtt://127.0.0.1:$broker_port" --id "$id" --user gateway \
  --password-file "$open_password" --check
status=$?
[[ $status == 2 ]] && grep -q "the password file .* is open to Everyone: icacls" "$work/once.stderr" && pass ||
  fail "a password file every user may read is refused: exit $status, $(cat "$work/once.stderr")"
gateway_once --port "$com" --broker "mqtt://127.0.0.1:$broker_port" --id "$id" --user gateway \
  --password-file "$private_password" --check
status=$?
[[ $status == 0 ]] && grep -q "^id $id" <(tr -d '\r' <"$work/once.out") && pass ||
  fail "the owner's own password file is taken: exit $status, $(cat "$work/once.out" "$work/once.stderr")"
# The configuration file (inih), its password file named by a Windows path.
cat >"$work/lab.conf" <<END
broker = mqtt://127.0.0.1:$broker_port
user = gateway
password-file = $private_password
[${id}conf]
port = $com
END
gateway_once --config "$(winepath -w "$work/lab.conf" 2>/dev/null)" --check
status=$?
[[ $status == 0 && $(tr -d '\r' <"$work/once.out") == "id ${id}conf"$'\n'"port $com"$'\n'* ]] && pass ||
  fail "--config with Windows paths: exit $status, $(cat "$work/once.out" "$work/once.stderr")"
gateway_once --port "$com" --broker "mqtts://127.0.0.1:$broker_port" --id "$id"
status=$?
[[ $status == 2 ]] && grep -q "has no TLS" "$work/once.stderr" && pass ||
  fail "an mqtts:// broker is refused without TLS: exit $status, $(cat "$work/once.stderr")"

# ---- the gateway on COM<n> ---------------------------------------------------------------------------
echo "inputs A 160" >"$work/sim.control"
(cd "$build" && exec wine kel900-mqtt.exe --port "$com" --broker "mqtt://127.0.0.1:$broker_port" --id "$id" \
   --user gateway --password-file "$private_password" --interval 200) >"$work/gateway.out" 2>"$work/gateway.err" &
gateway_job=$!
pids+=("$gateway_job")
online=$(mosquitto_sub "${broker[@]}" -t "kel900/$id/status" -C 1 -W 60 2>&1)
[[ $online == online ]] && pass || fail "online on the broker: '$online' ($(cat "$work/gateway.err"))"
# The gateway is online before its controller answers (its open takes a while under Wine on a
# loaded machine): wait for the retained availability, as a client would, before asking.
for ((tries = 0; tries < 60; tries++)); do
  [[ $(mosquitto_sub "${broker[@]}" -t "kel900/$id/availability" -C 1 -W 1 2>/dev/null) == online ]] && break
done

# One request with a response topic on the gateway's reply/ topics; the answer document.
ask() {  # path, payload
  mosquitto_rr "${broker[@]}" -t "kel900/$id/$1" -e "kel900/$id/reply/wine" -m "$2" -W 30 2>&1
}
answer=$(ask get/porta "")
[[ $answer == '{"code":-1,"message":"","ok":true,"value":160}' ]] && pass || fail "get/porta: $answer"
answer=$(ask set/porta/direction 15)
[[ $answer == *'"ok":true'* ]] || fail "set/porta/direction: $answer"
answer=$(ask set/porta 5)
latch=$(query "latch A")
[[ $answer == '{"code":-1,"message":"","ok":true,"value":5}' && $latch == 5 ]] && pass ||
  fail "set/porta: $answer, the simulator's latch $latch"

# ---- Ctrl-C with a motor running: stopped, offline, exit 0 -----------------------------------------
for request in "set/motor/init:" "set/motor/trigger:1" "set/motor/0/steps:100000" "set/motor/0/go:"; do
  answer=$(ask "${request%%:*}" "${request#*:}")
  [[ $answer == *'"ok":true'* ]] || fail "${request%%:*}: $answer"
done
moving=$(query "motor 0")
[[ $moving == *moving=1* ]] && pass || fail "the motor runs: $moving"
# The Windows process (Wine starts it through start.exe, as a process of its own, named by its full
# path in 64-bit Wine and by its file name alone in 32-bit Wine).
gateway_pid=$(pgrep -n -f "(^|\\\\)kel900-mqtt\\.exe --port $com " || true)
if [[ -n $gateway_pid ]]; then
  kill -INT "$gateway_pid"
  status=0
  wait "$gateway_job" || status=$?
  after=$(query "motor 0")
  retained=$(mosquitto_sub "${broker[@]}" -t "kel900/$id/status" -C 1 -W 10 2>&1)
  [[ $status == 0 && $after == *moving=0* && $retained == offline ]] && pass ||
    fail "Ctrl-C: exit $status (want 0), motor $after, status '$retained' ($(cat "$work/gateway.err"))"
else
  fail "no kel900-mqtt.exe process to send Ctrl-C to"
fi

wine_test_end "kel900-mqtt.exe under Wine"
