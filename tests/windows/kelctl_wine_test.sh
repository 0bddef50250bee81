#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kelctl.exe end to end under Wine against kel900-sim.exe's TCP server (KEL900_COM<n> naming it as
# socket://): one-shot results, JSON, usage and open failures, console lines from a pipe, the
# built-in simulator, Ctrl-C (SIGINT, which Wine hands to the console control handler as
# CTRL_C_EVENT) during a motor move, the console on a terminal (tmux: ReadConsoleW's editing and
# history, Ctrl-C at the prompt), and `probe` on a named COM port (the Linux kel900-sim's pty,
# linked in the prefix's dosdevices), and kel900-sim.exe's control channel as a named pipe. Prints
# "N passed, N failed"; exits non-zero on a failure.
# Usage: tests/windows/kelctl_wine_test.sh WIN_BUILD_DIR LINUX_KEL900_SIM COM_NUMBER
#        (WINEPREFIX set and created; WIN_BUILD_DIR holds kelctl.exe, kel900-sim.exe, kel900.dll;
#        COM_NUMBER and COM_NUMBER + 1 are free names in the prefix)
# pass never fails, so `A && pass || fail` is an if-then-else here.
# shellcheck disable=SC2015
set -u
build=$(cd "${1:?usage: kelctl_wine_test.sh WIN_BUILD_DIR LINUX_KEL900_SIM COM_NUMBER}" && pwd)
linux_sim=${2:?usage: kelctl_wine_test.sh WIN_BUILD_DIR LINUX_KEL900_SIM COM_NUMBER}
com=${3:?usage: kelctl_wine_test.sh WIN_BUILD_DIR LINUX_KEL900_SIM COM_NUMBER}
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix}"
source "$(dirname "$0")/wine_test_lib.sh"
source "$(dirname "$0")/../../scripts/lib/simulator.sh"

# kelctl.exe's output with the console's CR LF line ends as LF; its exit status.
kelctl() {
  local status=0
  (cd "$build" && wine kelctl.exe "$@") >"$work/stdout.raw" 2>"$work/stderr.raw" || status=$?
  tr -d '\r' <"$work/stdout.raw"
  return "$status"
}

expect() {  # description, expected exit status, expected stdout, expected stderr ("..." ends a prefix), kelctl args...
  local what=$1 status=$2 out=$3 err=$4
  shift 4
  local actual_out actual_err actual_status
  actual_out=$(kelctl "$@")
  actual_status=$?
  actual_err=$(tr -d '\r' <"$work/stderr.raw")
  local err_ok=0
  if [[ $err == *... ]]; then [[ $actual_err == "${err%...}"* ]] && err_ok=1; else [[ $actual_err == "$err" ]] && err_ok=1; fi
  if [[ $actual_status == "$status" && $actual_out == "$out" && $err_ok == 1 ]]; then
    pass
  else
    fail "$what"
    printf '  status %s (want %s)\n  stdout %q (want %q)\n  stderr %q (want %q)\n' \
      "$actual_status" "$status" "$actual_out" "$out" "$actual_err" "$err"
  fi
}

# A simulator (kel900-sim.exe, or the Linux one with --link) with a control FIFO, stopped by its
# process id at the end; its readiness line goes to $work/NAME.ready, the port name it serves to
# $served.
start_sim() {  # name, command...
  local name=$1
  shift
  mkfifo "$work/$name.control"
  sim_start "$work/$name.ready" "$work/$name.stderr" 30 "$@" --control "$work/$name.control"
  local started=$?
  pids+=("$sim_pid")
  ((started == 0)) || { echo "kelctl_wine_test: $name did not start: $(cat "$work/$name.stderr")"; exit 1; }
  served=$sim_served
}

# One query to a simulator's control FIFO, answered on its stdout after the readiness line.
query() {  # name, what
  local tag=q$RANDOM
  echo "query $tag $2" >"$work/$1.control"
  local tries=0
  until grep -q "^$tag " "$work/$1.ready"; do
    ((++tries > 200)) && return 1
    sleep 0.02  # polling for the answer
  done
  sed -n "s/^$tag \([^\r]*\).*/\1/p" "$work/$1.ready"
}

start_sim tcp wine "$build/kel900-sim.exe" --tcp 127.0.0.1:0
tcp=$served
export KEL900_COM7=$tcp

# ---- one-shot, JSON, failures ------------------------------------------------------------------
expect "a read prints its value" 0 "value=0" "" --port 7 PRA
expect "a command without a reading prints ok" 0 "ok" "" --port 7 PWA5
expect "a controller error" 1 "" "error 1: KEL900-X reports error: Syntax error" --port 7 XYZ
expect "JSON: a reading" 0 '{"ok":true,"value":0}' "" --json --port 7 PRA
expect "JSON: a failure goes to stdout" 1 '{"ok":false,"code":1,"message":"KEL900-X reports error: Syntax error"}' "" \
  --json --port 7 XYZ
expect "a usage error before the port opens" 2 "" $'kelctl: channel must be 0..15, not x\nusage: analog <8|10|12> <channel: 0..15>' \
  --port 7 analog 12 x
export KEL900_COM8=socket://127.0.0.1:1
expect "a network port that does not connect" 1 "" \
  $'error 36: Unable to open COM port\nkelctl: COM8 (socket://127.0.0.1:1): the network port did not connect...' \
  --port 8 PRA
unset KEL900_COM8
expect "the built-in simulator (on a loopback TCP port: Windows has no pty)" 0 "value=0" "" --sim PRA

expect "--port takes the network name itself" 0 "value=0" "" --port "$tcp" PRA

# ---- the console, lines from a pipe --------------------------------------------------------------
expect "console lines from a pipe, one result each, in one session" 0 $'ok\nok\nporta=0\nvalue=15' "" \
  --port 7 <<<$'porta config 15\n   porta write 15\nporta read\n\t PRA'

# ---- Ctrl-C during a motor move: the move is stopped and the port closed, exit 130 ----------------
# A move of 100000 steps at the power-on rate (about 174 steps/s) lasts long past the test.
mkfifo "$work/console.in"
(cd "$build" && wine kelctl.exe --port 7 <"$work/console.in" >"$work/console.out" 2>&1; echo "exit=$?" >>"$work/console.out") &
console_job=$!
exec {console_in}>"$work/console.in"
printf 'motor init\nmotor trigger 1 1 1 1\nmotor steps 0 100000\nmotor go 0\n' >&"$console_in"
moving=
for _ in $(seq 300); do
  moving=$(query tcp "motor 0" | grep -o 'moving=[01]')
  [[ $moving == moving=1 ]] && break
  sleep 0.05  # polling the simulator until the move has begun
done
[[ $moving == moving=1 ]] && pass || fail "the move began: $moving ($(cat "$work/console.out"))"
# The Windows process of kelctl.exe (Wine starts it through start.exe, as a process of its own,
# named by its full path in 64-bit Wine and by its file name alone in 32-bit Wine).
kelctl_pid=$(pgrep -n -f '(^|\\)kelctl\.exe --port 7$' || true)
if [[ -n $kelctl_pid ]]; then
  kill -INT "$kelctl_pid"
  wait "$console_job"
  exec {console_in}>&-
  grep -q '^exit=130' "$work/console.out" && pass || fail "Ctrl-C: exit 130: $(cat "$work/console.out")"
  after=$(query tcp "motor 0")
  [[ $after == *moving=0* ]] && pass || fail "Ctrl-C stopped the motor: $after"
else
  exec {console_in}>&-
  fail "no kelctl.exe process to send Ctrl-C to"
fi

# ---- probe on a named COM port: the Linux simulator's pty as COM<n> -------------------------------
start_sim pty "$linux_sim" --link "$WINEPREFIX/dosdevices/com$com"
expect "probe finds the simulator on a COM number" 0 "device=\"\\\\\\\\.\\\\COM$com\" result=found rate=9600" "" probe "$com"
expect "JSON: probe by COM name, and a COM port that is not there" 0 \
  "{\"ok\":true,\"device\":\"COM$com\",\"result\":\"found\",\"rate\":9600}"$'\n'"{\"ok\":true,\"device\":\"COM$((com + 1))\",\"result\":\"failed\",\"reason\":\"File not found\"}" \
  "" --json probe "COM$com" "COM$((com + 1))"
expect "the pty's COM port answers the library too" 0 "value=0" "" --port "$com" PRA

# ---- the console on a terminal: Wine's console reads the tty, ReadConsoleW edits and recalls ------
# tmux gives kelctl.exe a terminal; Up recalls a line, Left and Backspace edit one, Ctrl-C at the
# prompt drops the line typed and prompts again, Ctrl-C during a motor go stops that motor and the
# console goes on.
if command -v tmux >/dev/null; then
  tmux_socket=kelctl_wine_test_$$
  pane() { tmux -L "$tmux_socket" capture-pane -p -S -200 -t console | tr -d '\r'; }
  keys() { tmux -L "$tmux_socket" send-keys -t console "$@"; }
  wait_lines() {  # line, count: true once the pane shows the whole line that often, within 10 s
    local _
    for _ in $(seq 200); do (($(pane | grep -c -x -F -- "$1") >= $2)) && return 0; sleep 0.05; done
    return 1
  }
  wait_start() {  # text: true once a line of the pane begins with it, within 10 s
    local _
    for _ in $(seq 200); do pane | grep -q -F -- "$1" && return 0; sleep 0.05; done
    return 1
  }
  tmux -L "$tmux_socket" new-session -d -s console -x 100 -y 30 \
    "cd '$build' && KEL900_COM7='$tcp' WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine kelctl.exe --port 7; echo kelctl-exit=\$?; sleep 60"
  if wait_lines "kel>" 1; then
    keys "PCA0" Enter
    wait_lines "ok" 1 && keys "PRA" Enter
    wait_lines "value=0" 1 && keys Up Enter
    wait_lines "value=0" 2 && wait_lines "kel> PRA" 2 && pass || fail "console: Up recalls the last line: $(pane)"
    keys "PRX" Left BSpace B Enter
    wait_lines "kel> PBX" 1 && pass || fail "console: Left and Backspace edit the line: $(pane)"
    # The cleared line never reaches the controller: the next command's answer is its own.
    wait_lines "error 1: KEL900-X reports error: Syntax error" 1 && keys "XYZ"
    sleep 0.3 && keys C-c
    wait_lines "kel> XYZ^C" 1 && keys "PRA" Enter
    wait_lines "value=0" 3 && (($(pane | grep -c -x -F "error 1: KEL900-X reports error: Syntax error") == 1)) && pass ||
      fail "console: Ctrl-C at the prompt drops the line and prompts again: $(pane)"
    keys "motor init" Enter "motor trigger 1 1 1 1" Enter "motor steps 0 100000" Enter "motor go 0" Enter
    moving=
    for _ in $(seq 300); do
      moving=$(query tcp "motor 0" | grep -o 'moving=[01]')
      [[ $moving == moving=1 ]] && break
      sleep 0.05  # polling the simulator until the move has begun
    done
    keys C-c
    if wait_start "error -1: interrupted: motor 0 stopped"; then
      after=$(query tcp "motor 0")
      [[ $after == *moving=0* ]] && pass || fail "console: Ctrl-C during motor go stopped the motor: $after"
    else
      fail "console: Ctrl-C during motor go: $(pane)"
    fi
    keys "quit" Enter
    wait_lines "kelctl-exit=1" 1 && pass || fail "console: goes on after Ctrl-C, quit leaves (1: the go failed): $(pane)"
  else
    fail "console: no prompt on the terminal: $(pane)"
  fi
  tmux_pid=$(tmux -L "$tmux_socket" display-message -p '#{pid}' 2>/dev/null) && kill "$tmux_pid" 2>/dev/null
else
  echo "note: no tmux: the console on a terminal is not tested"
fi

# ---- kel900-sim.exe's control channel as a named pipe, written by cmd's echo -------------------
pipe="\\\\.\\pipe\\kel900-sim-test-$$"
start_sim_with_pipe() {
  sim_start "$work/piped.ready" "$work/piped.stderr" 30 wine "$build/kel900-sim.exe" --tcp 127.0.0.1:0 --control "$pipe"
  local started=$?
  pids+=("$sim_pid")
  return "$started"
}
if start_sim_with_pipe; then
  wine cmd /c "echo inputs A 42> $pipe" >/dev/null 2>&1
  wine cmd /c "echo query piped read A> $pipe" >/dev/null 2>&1
  for _ in $(seq 100); do grep -q "^piped " "$work/piped.ready" && break; sleep 0.02; done
  answer=$(sed -n 's/^piped \([^\r]*\).*/\1/p' "$work/piped.ready")
  [[ $answer == 42 ]] && pass || fail "knobs and queries through the named pipe: '$answer' (want 42)"
else
  fail "kel900-sim.exe with a named pipe did not start: $(cat "$work/piped.stderr")"
fi

wine_test_end "kelctl.exe under Wine"
