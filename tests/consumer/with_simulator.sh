#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command against a fresh standalone simulator: starts kel900-sim on a pty linked in a
# temporary folder, waits for its readiness line, points KEL900_COM<n> at it, runs the command and
# stops the simulator by its process id. Exits with the command's status.
# Usage: with_simulator.sh KEL900_SIM COM_NUMBER COMMAND [ARGS...]
set -euo pipefail
sim=${1:?usage: with_simulator.sh KEL900_SIM COM_NUMBER COMMAND [ARGS...]}
com=${2:?COM number}
shift 2

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../../scripts/lib/simulator.sh"
if ! sim_start "$work/ready" "$work/stderr" 4 "$sim" --link "$work/com$com"; then
  echo "with_simulator: $sim did not start: $(cat "$work/stderr")" >&2
  exit 2
fi
export "KEL900_COM$com=$work/com$com"
status=0
"$@" || status=$?
exit "$status"
