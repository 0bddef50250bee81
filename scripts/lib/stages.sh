# SPDX-License-Identifier: MIT
# The stages of scripts/test.sh: each runs in a subshell of its own (so that its CPU time, read with
# `times` as it ends, is its own and no other stage's), in the foreground or beside the others in the
# background (niced, its output in a log shown when it is awaited), and is recorded for the table at
# the end: wall time, CPU time (user + system of everything it ran), status. Source it; set
# stage_dir first.

stage_order=()
declare -A stage_start_time stage_end_time stage_status stage_pid stage_log

# CPU seconds (children's user + system) from the `times` output in FILE.
stage_cpu_seconds() {  # file
  awk 'NR == 2 { total = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); total += p[1] * 60 + p[2] } }
       END { printf "%.0f", total }' "$1" 2>/dev/null || echo 0
}

# Seconds as "12m34s".
stage_minutes() {  # seconds
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# The subshell a stage runs in: set -e holds in it (it is in no condition), and its end writes the
# CPU its commands took and the time it ended.
stage_body() {  # name, command...
  local name=$1
  shift
  trap 'times >"$stage_dir/$name.times"; echo "$EPOCHREALTIME" >"$stage_dir/$name.end"' EXIT
  set -e
  "$@"
}

# Runs COMMAND... as stage NAME in the foreground; its heading carries the run's time so far.
# Returns the command's status.
stage_run() {  # name, command...
  local name=$1 status
  printf '\n== %s [%s]: %s\n' "$name" "$(stage_minutes "$SECONDS")" "${stage_what[$name]:-}"
  stage_order+=("$name")
  stage_start_time[$name]=$EPOCHREALTIME
  set +e
  (stage_body "$@")
  status=$?
  set -e
  stage_finish "$name" "$status"
  return "$status"
}

# Starts COMMAND... as stage NAME in the background, niced by stage_nice (default 10), its output in
# STAGE_DIR/NAME.log.
stage_start() {  # name, command...
  local name=$1
  printf '\n== %s [%s]: started beside the rest (%s)\n' "$name" "$(stage_minutes "$SECONDS")" "$stage_dir/$name.log"
  stage_order+=("$name")
  stage_start_time[$name]=$EPOCHREALTIME
  stage_log[$name]=$stage_dir/$name.log
  (renice -n "${stage_nice:-10}" -p "$BASHPID" >/dev/null; stage_body "$@") >"${stage_log[$name]}" 2>&1 &
  stage_pid[$name]=$!
}

# Waits for background stage NAME; shows its log (all of it with "all", else its end on a failure).
# Returns its status.
stage_await() {  # name, [all]
  local name=$1 show=${2:-} status=0
  [[ -n ${stage_pid[$name]:-} ]] || return 0
  wait "${stage_pid[$name]}" || status=$?
  stage_pid[$name]=
  printf '\n== %s [%s]: awaited\n' "$name" "$(stage_minutes "$SECONDS")"
  if [[ $show == all ]]; then
    cat "${stage_log[$name]}"
  elif ((status != 0)); then
    tail -n 80 "${stage_log[$name]}"
  fi
  stage_finish "$name" "$status"
  return "$status"
}

# Records a stage's end and prints its line.
stage_finish() {  # name, status
  local name=$1 end
  end=$(cat "$stage_dir/$name.end" 2>/dev/null || echo "$EPOCHREALTIME")
  stage_end_time[$name]=$end
  stage_status[$name]=$([[ $2 == 0 ]] && echo passed || echo "FAILED (exit $2)")
  printf '== %s: %s in %s, CPU %s\n' "$name" "${stage_status[$name]}" \
    "$(stage_minutes "$(stage_wall_seconds "$name")")" "$(stage_minutes "$(stage_cpu_seconds "$stage_dir/$name.times")")"
}

stage_wall_seconds() {  # name
  awk -v a="${stage_start_time[$1]}" -v b="${stage_end_time[$1]}" 'BEGIN { printf "%.0f", b - a }'
}

# Ends the background stages still running (a failure elsewhere ends the run): each stage's
# processes, by their ids, its own children first.
stage_stop_all() {
  local name
  for name in "${!stage_pid[@]}"; do
    [[ -n ${stage_pid[$name]} ]] && stage_kill_tree "${stage_pid[$name]}"
  done
  wait 2>/dev/null || true
}
stage_kill_tree() {  # pid
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do stage_kill_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}

# The table of the stages that ran: start (into the run), wall, CPU, status; and the run's totals.
stage_table() {
  local name start cpu total_cpu=0 run_start=$1
  printf '\n== stages%28s %9s %9s %9s  %s\n' "" start wall CPU status
  for name in "${stage_order[@]}"; do
    [[ -n ${stage_status[$name]:-} ]] || stage_status[$name]="not finished"
    [[ -n ${stage_end_time[$name]:-} ]] || stage_end_time[$name]=$EPOCHREALTIME
    start=$(awk -v a="$run_start" -v b="${stage_start_time[$name]}" 'BEGIN { printf "%.0f", b - a }')
    cpu=$(stage_cpu_seconds "$stage_dir/$name.times")
    total_cpu=$((total_cpu + cpu))
    printf '   %-34s %9s %9s %9s  %s\n' "$name" "$(stage_minutes "$start")" \
      "$(stage_minutes "$(stage_wall_seconds "$name")")" "$(stage_minutes "$cpu")" "${stage_status[$name]}"
  done
  printf '   %-34s %9s %9s %9s\n' "the run" "" "$(stage_minutes "$SECONDS")" "$(stage_minutes "$total_cpu")"
}
