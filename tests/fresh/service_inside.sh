#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Inside the fresh root (tests/fresh/service.sh): the packages installed as a user would, then the
# ExecStart line of kel900-mqtt@fresh.service run as its User, Group and SupplementaryGroups.
set -euo pipefail
files=/root/files
step() { echo "== fresh root: $*"; }
step "apt-get install the libkel900-1 and kel900-mqtt packages"
apt-get update -qq >/dev/null
apt-get install -y -qq "$files"/libkel900-1_*.deb "$files"/kel900-mqtt_*.deb >/tmp/apt.log 2>&1 ||
  { tail -n 30 /tmp/apt.log; exit 1; }
unit=/usr/lib/systemd/system/kel900-mqtt@.service
field() { sed -n "s/^$1=//p" "$unit"; }
user=$(field User) group=$(field Group) groups=$(field SupplementaryGroups)
getent passwd "$user" >/dev/null || { echo "FAIL the package made no user $user"; exit 1; }
echo "ok   the package made the user $user"
mkdir -p /etc/kel900/mqtt
# No controller on the far end of the socket: the gateway says so on availability and goes on.
printf 'broker = mqtt://127.0.0.1:%s\n[fresh]\nport = socket://127.0.0.1:9\n' \
  "$(cat "$files/broker-port")" >/etc/kel900/mqtt/fresh.conf
exec_start=$(field ExecStart)
exec_start=${exec_start//%i/fresh}
step "ExecStart as $user:$group (+$groups): $exec_start"
# shellcheck disable=SC2086  # the unit's line, split into words as systemd does
setpriv --reuid="$user" --regid="$group" --groups="$groups" --no-new-privs $exec_start \
  >/tmp/gateway.log 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q "connected to the broker" /tmp/gateway.log && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if ! grep -q "connected to the broker" /tmp/gateway.log; then
  echo "FAIL kel900-mqtt did not connect:"; cat /tmp/gateway.log; exit 1
fi
echo "ok   kel900-mqtt runs from the unit's ExecStart and connects"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || { echo "FAIL exit status $status after SIGTERM:"; cat /tmp/gateway.log; exit 1; }
echo "ok   SIGTERM: exit 0"
