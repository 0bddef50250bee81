# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Standalone simulators for the bench scripts (sourced; bash).

# start_simulators SIM_PROGRAM LINK...: one kel900-sim per LINK (its pty linked there, its output in
# LINK.out and LINK.err), their process ids appended to the caller's `pids` array; returns once each
# has printed its readiness line, fails when one does not within 5 s.
start_simulators() {
  local program=$1 link
  shift
  for link in "$@"; do
    "$program" --link "$link" >"$link.out" 2>"$link.err" &
    pids+=($!)
  done
  for link in "$@"; do
    for _ in $(seq 100); do
      grep -q "serving on" "$link.out" 2>/dev/null && break
      sleep 0.05
    done
    grep -q "serving on" "$link.out" || { echo "bench: a simulator did not start: $(cat "$link.err")" >&2; return 1; }
  done
}
