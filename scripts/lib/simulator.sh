# SPDX-License-Identifier: MIT
# Starting kel900-sim (the Linux program, or kel900-sim.exe under Wine) from a script: in the
# background with its stdout in a file, then waiting for its readiness line
# "kel900-sim: serving on PATH" instead of guessing a delay. Source it; stop the program by the
# process id it leaves in sim_pid.

# Runs COMMAND... in the background (stdout to OUT_FILE, stderr to ERR_FILE, which may be OUT_FILE
# or - for the caller's stderr),
# sets sim_pid, and waits up to SECONDS for the readiness line (sim_await). COMMAND may be a
# function of the caller (to change folder first, say).
sim_start() {  # out file, err file, seconds, command...
  local out=$1 err=$2 seconds=$3
  shift 3
  if [[ $err == - ]]; then
    "$@" >"$out" &
  elif [[ $err == "$out" ]]; then
    "$@" >"$out" 2>&1 &
  else
    "$@" >"$out" 2>"$err" &
  fi
  sim_pid=$!
  sim_await "$out" "$sim_pid" "$seconds"
}

# Waits up to SECONDS for the readiness line in FILE while PID lives; sets sim_served to the name it
# serves (a pty path or tcp/rfc2217 address, without Wine's CR). Fails when the program ended or the
# time is up.
sim_await() {  # file, pid, seconds
  local file=$1 pid=$2 deadline=$((SECONDS + $3)) line
  until line=$(grep -a -m 1 '^kel900-sim: serving on ' "$file" 2>/dev/null); do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > deadline)); then
      sim_served=
      return 1
    fi
    sleep 0.02  # polling the file for the readiness line
  done
  line=${line%$'\r'}
  sim_served=${line#kel900-sim: serving on }
}
