#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kel900-mqtt's packages in a fresh minimal Debian root (tests/fresh/run.sh), without systemd: apt
# installs them, and the unit's ExecStart line runs as the unit's user and groups against a
# mosquitto started here (the root shares this machine's loopback), until it is connected and
# then stopped by SIGTERM (tests/fresh/service_inside.sh).
# Usage: tests/fresh/service.sh DEB_DIR [WORK_DIR]   (as root; DEB_DIR from scripts/package.sh,
#        WORK_DIR defaults to build/fresh-service)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
debs=$(cd "${1:?usage: tests/fresh/service.sh DEB_DIR [WORK_DIR]}" && pwd)
files=$(mktemp -d)
broker_pid=
cleanup() {
  [[ -n $broker_pid ]] && kill "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  rm -rf "$files"
}
trap cleanup EXIT
cp "$debs"/libkel900-1_*.deb "$debs"/kel900-mqtt_*.deb "$files/"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$files/mosquitto.conf"
/usr/sbin/mosquitto -c "$files/mosquitto.conf" >"$files/mosquitto.log" 2>&1 &
broker_pid=$!
echo "$port" >"$files/broker-port"
# A root of its own beside the README's (tests/fresh/run.sh build/fresh), from the same pristine
# tarball when that one has been made.
work=${2:-$repo/build/fresh-service}
mkdir -p "$work"
if [[ ! -e $work/bookworm-minbase.tar && -s $repo/build/fresh/bookworm-minbase.tar ]]; then
  ln -s "$repo/build/fresh/bookworm-minbase.tar" "$work/bookworm-minbase.tar"
fi
KEL900_FRESH_FILES=$files KEL900_FRESH_INSIDE=tests/fresh/service_inside.sh \
  "$repo/tests/fresh/run.sh" "$work"
