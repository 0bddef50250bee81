# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Standalone simulators for the bench scripts (sourced; bash), started through the scripts' one
# simulator helper.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/simulator.sh"

# start_simulators SIM_PROGRAM LINK...: one kel900-sim per LINK (its pty linked there, its output in
# LINK.out and LINK.err), their process ids appended to the caller's `pids` array; returns once each
# has printed its readiness line, fails when one does not within 5 s.
start_simulators() {
  local program=$1 link
  shift
  for link in "$@"; do
    if ! sim_start "$link.out" "$link.err" 5 "$program" --link "$link"; then
      pids+=("$sim_pid")
      echo "bench: a simulator did not start: $(cat "$link.err")" >&2
      return 1
    fi
    pids+=("$sim_pid")
  done
}

# stop_simulators: ends every process in the caller's `pids` array (TERM, then waits for each).
stop_simulators() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
