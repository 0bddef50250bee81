#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kelctl end to end: one-shot runs against its built-in simulator and against the standalone
# kel900-sim on a pty (results, JSON, every input checked before anything is sent, open failures in
# words), kel900-sim --replay in and out of step, `ports` against the fixture sysfs tree, `probe` on
# the simulator's pty (ports named or --all, held ports skipped), SIGTERM, motors stopped by Ctrl-C
# and by stop-all from a new process, and the console (banner, Ctrl-C, Tab) and progress line in a
# real terminal (tmux).
# Usage: kelctl_test.sh path/to/kelctl path/to/kel900-sim [path/to/libkel900.so]
#   (the library: for the run as another user, who may not read a checkout under a private home)
set -u
kelctl=${1:?usage: kelctl_test.sh KELCTL KEL900-SIM [LIBRARY]}
simulator=${2:?usage: kelctl_test.sh KELCTL KEL900-SIM [LIBRARY]}
library=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/fixtures/sysfs
work=$(mktemp -d)
chmod 755 "$work"
passed=0
failed=0
sim_pids=()
tmux_socket=kelctl_test_$$

cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if pid=$(tmux -L "$tmux_socket" display-message -p '#{pid}' 2>/dev/null); then kill "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/../../scripts/lib/simulator.sh"

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAIL %s\n' "$*"; }

expect() {  # description, expected exit status, expected stdout, expected stderr, kelctl args... (stdin may feed lines)
  local what=$1 status=$2 out=$3 err=$4
  shift 4
  local actual_out actual_err actual_status
  actual_out=$("$kelctl" "$@" 2>"$work/stderr")
  actual_status=$?
  actual_err=$(cat "$work/stderr")
  # An expected stderr ending in "..." matches any text that begins with the rest.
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

start_sim() {  # name, kel900-sim options...: serves on $work/<name>, logs to $work/<name>.log
  local name=$1
  shift
  sim_start "$work/$name.ready" - 10 "$simulator" --link "$work/$name" --log-file "$work/$name.log" "$@"
  local started=$?
  sim_pids+=("$sim_pid")
  ((started == 0)) || { echo "kel900-sim did not start"; exit 1; }
}

sim_lines() {  # the lines kel900-sim <name> received, as C strings, one per line
  sed 's/^[0-9]* //' "$work/$1.log" 2>/dev/null
}

project_version=$(sed -n 's/^project(kel900 VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")

# ---- one-shot against the built-in simulator -----------------------------------------------------
expect "a read prints its value" 0 "value=0" "" --sim PRA
expect "a command without a reading prints ok, not a stale value" 0 "ok" "" --sim PWA5
expect "a controller error" 1 "" "error 1: KEL900-X reports error: Syntax error" --sim XYZ
expect "a help request is refused in words" 2 "" 'kelctl: "?" asks the controller for its help screen...' --sim '?'
help_text=$("$kelctl" help) && [[ $help_text == *"Subcommands:"*"probe [--root DIR] --all | port..."*"stop-all"* ]] && pass \
  || fail "help is kelctl's own word: $help_text"
expect "the analog converter" 0 "analog=0" "" --sim analog 12 3
expect "a motor position before any motion" 0 "position=unknown" "" --sim motor position 0
expect "numbers are decimal: 0x10 is no mask" 2 "" "kelctl: mask must be 0..255, not 0x10..." --sim porta config 0x10
expect "numbers are decimal: 010 is ten" 0 $'ok\nok\nvalue=10' "" --sim <<<$'PCA255\nporta write 010\nPRA'
expect "a bad subcommand argument" 2 "" "kelctl: rate must be one of 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, not fast..." --sim baud fast
expect "no port choice: the help goes to stderr" 2 "" "kelctl: choose the controller with --sim or --port..." --baud 9600 </dev/null
expect "--version" 0 "kelctl $project_version" "" --version
expect "JSON: a reading" 0 '{"ok":true,"value":0}' "" --json --sim PRA
expect "JSON: a command without a reading" 0 '{"ok":true}' "" --json --sim PWA5
expect "JSON: a failure goes to stdout" 1 '{"ok":false,"code":1,"message":"KEL900-X reports error: Syntax error"}' "" \
  --json --sim XYZ
expect "lines from standard input, one result each, leading blanks stripped, in one library session" 0 \
  $'ok\nok\nporta=0\nvalue=15' "" --sim <<<$'porta config 15\n   porta write 15\nporta read\n\t PRA'

# ---- against the standalone simulator: --port by path, usage before the port opens ----------------
start_sim com
expect "--port takes a device path" 0 "value=0" "" --port "$work/com" PRA
expect "an unknown option: exit 2, no port opened" 2 "" "kelctl: unknown option --bogus..." --bogus --port "$work/com" PRA
expect "an unknown option before a bad port: still the option" 2 "" "kelctl: unknown option --bogus..." \
  --bogus --port /nonexistent PRA
expect "a usage error before a bad port: still the usage" 2 "" "kelctl: channel must be 0..15, not x..." \
  --port /nonexistent analog 12 x
expect "a bad rate is a usage error" 2 "" "kelctl: --baud: not a decimal number: 0x2580..." --port "$work/com" --baud 0x2580 PRA
# Every input is checked before anything is sent: the field and its range are named.
while IFS='|' read -r what err args; do
  read -ra words <<<"$args"
  expect "refused: $what" 2 "" "$err..." --port "$work/com" "${words[@]}"
done <<'EOF'
a rate the line cannot run at|kelctl: --baud must be one of 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, not 1920|--baud 1920 PRA
a port A value past 8 bits|kelctl: value must be 0..255, not 300|porta write 300
an analog channel past the control byte|kelctl: channel must be 0..15, not 99|analog 12 99
an analog resolution|kelctl: resolution must be one of 8, 10, 12, not 16|kelanalog 16 0
send of a help request|kelctl: "help" asks the controller for its help screen|send help
a KELNET IC the library refuses|kelctl: ic must be 1..3, not 0|kelnet address 0 0 0
a KELNET address|kelctl: address must be 0..31, not 32|kelnet address 32 1 0
a KELNET broadcast flag|kelctl: broadcast must be 0 or 1, not 2|kelnet address 0 1 2
a motor index|kelctl: motor must be 0..3, not 4|motor stop 4
a trigger enable|kelctl: e2 must be 0 or 1, not 5|motor trigger 1 1 5 1
a line the library would not send|kelctl: a command line has at most 62 characters, not 63|PWA0xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
EOF
expect "JSON: a refused input" 2 '{"ok":false,"error":"usage","message":"channel must be 0..15, not 99","usage":"analog <8|10|12> <channel: 0..15>"}' "" \
  --json --port "$work/com" analog 12 99
expect "JSON: an option error" 2 '{"ok":false,"error":"usage","message":"unknown option --bogus"}' "" --json --bogus --port "$work/com" PRA
if [[ $(sim_lines com) == '"PRA"' ]]; then pass; else fail "only the good run reached the controller: $(sim_lines com)"; fi
expect "the KELNET ICs the library takes are taken" 0 $'ok\nok' "" --port "$work/com" <<<$'kelnet address 0 2 0\nkelnet address 31 3 1'

# ---- the line trace, live on any port, and a session replayed from it ------------------------------
"$kelctl" --port "$work/com" --trace XYZ >/dev/null 2>"$work/trace.err"
if grep -q '"call":"KelCommand","event":"command","sent":"XYZ\\r","received":"\\r\\n?1\\r\\n>","outcome":"error","status":1' \
  "$work/trace.err"; then pass; else fail "--trace shows the transaction: $(cat "$work/trace.err")"; fi
KEL900_TRACE="$work/session.trace" "$kelctl" --port "$work/com" XYZ >/dev/null 2>&1
start_sim replayed --replay "$work/session.trace" 2>"$work/replayed.err"
expect "kel900-sim --replay: a line out of step is answered by the model" 0 "value=0" "" --port "$work/replayed" PRA
expect "kel900-sim --replay: the recorded answer goes to the line it answered" 1 "" \
  "error 1: KEL900-X reports error: Syntax error" --port "$work/replayed" XYZ
mismatch='replay: received "PRA" where the trace (line 2) has "XYZ"; the model answers it'
grep -qF "kel900-sim: $mismatch" "$work/replayed.err" && grep -qF "# $mismatch" "$work/replayed.log" && pass \
  || fail "the mismatch is reported on stderr and in the log: $(cat "$work/replayed.err" "$work/replayed.log")"
"$simulator" --link "$work/strict" --replay "$work/session.trace" --strict >/dev/null 2>"$work/strict.err" &
strict_pid=$!
for _ in $(seq 100); do [[ -e $work/strict ]] && break; sleep 0.05; done
expect "kel900-sim --replay --strict: a line out of step gets no answer" 1 "" "error 26: COM port timed out" \
  --port "$work/strict" PRA
wait "$strict_pid"
strict_status=$?
[[ $strict_status == 1 ]] && grep -q "the replay ends" "$work/strict.err" && pass \
  || fail "--strict ends the replay with an error: status $strict_status, $(cat "$work/strict.err")"

# ---- open failures in words ------------------------------------------------------------------------
expect "no such device" 1 "" $'error 36: Unable to open COM port\nkelctl: COM1 (/nonexistent/tty): no such device\nkelctl: hint: is the adapter plugged in? `kelctl ports` lists the serial ports' \
  --port /nonexistent/tty PRA
expect "JSON: the open failure with its reason" 1 \
  '{"ok":false,"code":36,"message":"Unable to open COM port","port":1,"device":"/nonexistent/tty","reason":"no such device","hint":"is the adapter plugged in? `kelctl ports` lists the serial ports"}' \
  "" --json --port /nonexistent/tty PRA
touch "$work/plain-file"
expect "not a device" 1 "" $'error 36: Unable to open COM port\nkelctl: COM1 ('"$work"'/plain-file): not a serial device (not a character device)...' \
  --port "$work/plain-file" PRA

# A holder: kelctl's console on the port, fed from a FIFO; its first result says the port is open.
mkfifo "$work/holder.in"
"$kelctl" --port "$work/com" <"$work/holder.in" >"$work/holder.out" 2>&1 &
holder=$!
exec {holder_in}>"$work/holder.in"
echo PRA >&"$holder_in"
for _ in $(seq 100); do grep -q "value=" "$work/holder.out" && break; sleep 0.05; done
expect "a port another kelctl holds" 1 "" $'error 36: Unable to open COM port\nkelctl: COM1 ('"$work"'/com): in use: another program holds its lock...' \
  --port "$work/com" PRA
expect "probe skips a port a process has open" 1 "device=$work/com result=busy reason=\"open in process $holder (kelctl)\"" "" probe "$work/com"

# SIGTERM: the port is closed (the close's pause) before kelctl exits with 128 + 15.
started=$(date +%s%N)
kill -TERM "$holder"
wait "$holder"
status=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
exec {holder_in}>&-
if ((status == 143 && elapsed_ms >= 300)); then pass; else fail "SIGTERM: status $status (want 143) after $elapsed_ms ms (want >= 300)"; fi

if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
  slave=$(readlink -f "$work/com")
  chgrp dialout "$slave" && chmod 660 "$slave"
  # A copy outside the checkout, which user nobody may not be able to read (a home of mode 700).
  mkdir -p "$work/other_user"
  cp "$kelctl" "$work/other_user/kelctl"
  [[ -n $library ]] && cp "$library" "$work/other_user/libkel900.so.1"
  chmod -R a+rX "$work/other_user"
  actual=$(LD_LIBRARY_PATH=$work/other_user setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$work/other_user/kelctl" --port "$work/com" PRA 2>&1)
  [[ $actual == *"permission denied (owner 0, group dialout, mode 660)"*"hint: serial devices need group dialout: \`sudo usermod -aG dialout \$USER\`, then log in again"* ]] \
    && pass || fail "permission denied with the group's hint: $actual"
  chmod 620 "$slave"
fi

# ---- probe ------------------------------------------------------------------------------------------
: >"$work/com.log"
expect "probe finds the simulator at its rate" 0 "device=$work/com result=found rate=9600" "" probe "$work/com"
if [[ $(sim_lines com) == '""' ]]; then pass; else fail "probe sent one CR and nothing else: $(sim_lines com)"; fi
KEL900_COM9=$work/com expect "probe takes a COM number" 0 "device=$work/com result=found rate=9600" "" probe 9
start_sim silent --silent
expect "a silent port" 1 "device=$work/silent result=silent" "" probe "$work/silent"
expect "JSON: probe" 0 "{\"ok\":true,\"device\":\"$work/com\",\"result\":\"found\",\"rate\":9600}" "" --json probe "$work/com"
expect "probe names no port by itself" 2 "" "kelctl: probe needs the ports to try, or --all..." probe
mkdir -p "$work/empty-root"
KEL900_COM9=$work/com expect "probe --all: the ports kelctl ports lists" 0 "device=$work/com result=found rate=9600" "" \
  probe --root "$work/empty-root" --all
sleep 30 3<>"$work/com" &
reader=$!
expect "probe skips a port a process has open without a lock (a getty, a terminal)" 1 \
  "device=$work/com result=busy reason=\"open in process $reader (sleep)\"" "" probe "$work/com"
kill "$reader"; wait "$reader" 2>/dev/null
# A process in a container or chroot (its own devpts) holding the pty with the same number holds
# another pty: the port is not busy. Needs root (a devpts instance of its own).
if [[ $(id -u) == 0 ]]; then
  coproc other { exec python3 "$here/fixtures/hold_same_pty_number.py" "$work/com"; }
  read -r -t 10 ready <&"${other[0]}" || ready=
  if [[ $ready == ready ]]; then
    expect "probe is not fooled by the same pty number in another devpts instance" 0 \
      "device=$work/com result=found rate=9600" "" probe "$work/com"
  else
    fail "another devpts instance could not be made"
  fi
  kill "$other_PID" 2>/dev/null; wait "$other_PID" 2>/dev/null
fi

# ---- stopping motors: Ctrl-C during a move, stop-all from a new process ---------------------------
start_sim motors --control "$work/motors.ctl" --answers "$work/motors.answers"
motor_state() {  # motor index: the simulated chip's record of it ("position=... moving=0|1 jogging=0|1 ...")
  local tag=q$(date +%s%N)
  echo "query $tag motor $1" >"$work/motors.ctl"
  for _ in $(seq 100); do
    grep -q "^$tag " "$work/motors.answers" 2>/dev/null && break
    sleep 0.05
  done
  sed -n "s/^$tag //p" "$work/motors.answers"
}
moving() { [[ $(motor_state "$1") =~ (moving|jogging)=1 ]]; }
"$kelctl" --port "$work/motors" >/dev/null <<<$'motor init\nmotor trigger 1 1 1 1\nmotor steps 0 1000000'
if command -v tmux >/dev/null; then
  # A one-shot move, as from a shell: Ctrl-C stops the motor, then kelctl closes the port and ends.
  tmux -L "$tmux_socket" -f /dev/null new-session -d -s motion -x 150 -y 10 \
    "$kelctl --port $work/motors motor go 0; echo kelctl-exit=\$?; sleep 60"
  for _ in $(seq 100); do moving 0 && break; sleep 0.05; done
  moving 0 && pass || fail "motor go: the motor did not start: $(motor_state 0)"
  tmux -L "$tmux_socket" send-keys -t motion C-c
  for _ in $(seq 200); do tmux -L "$tmux_socket" capture-pane -p -t motion | grep -q "kelctl-exit=" && break; sleep 0.05; done
  motion_pane=$(tmux -L "$tmux_socket" capture-pane -p -t motion)
  [[ $motion_pane == *"interrupted: motor 0 stopped (trigger mask now 1)"*"kelctl-exit=130"* ]] && ! moving 0 && pass \
    || fail "Ctrl-C during motor go stops the motor: $motion_pane / $(motor_state 0)"
  tmux -L "$tmux_socket" kill-session -t motion

  # In the console Ctrl-C ends the move and stops the motor; the console stays (and exits 1 at the
  # end: a command failed).
  tmux -L "$tmux_socket" -f /dev/null new-session -d -s motion -x 150 -y 10 \
    "env HOME=$work/home $kelctl --port $work/motors; echo kelctl-exit=\$?; sleep 60"
  tmux -L "$tmux_socket" send-keys -t motion "motor trigger 1 1 1 1" Enter "motor go 0" Enter
  for _ in $(seq 100); do moving 0 && break; sleep 0.05; done
  tmux -L "$tmux_socket" send-keys -t motion C-c
  for _ in $(seq 100); do tmux -L "$tmux_socket" capture-pane -p -t motion | grep -q "interrupted" && break; sleep 0.05; done
  tmux -L "$tmux_socket" send-keys -t motion "quit" Enter
  for _ in $(seq 100); do tmux -L "$tmux_socket" capture-pane -p -t motion | grep -q "kelctl-exit=" && break; sleep 0.05; done
  motion_pane=$(tmux -L "$tmux_socket" capture-pane -p -t motion)
  [[ $motion_pane == *"interrupted: motor 0 stopped (trigger mask now 15)"*"kelctl-exit=1"* ]] && ! moving 0 && pass \
    || fail "console: Ctrl-C during motor go stops the motor: $motion_pane / $(motor_state 0)"
  tmux -L "$tmux_socket" kill-session -t motion
fi
# SIGTERM during a motor go from standard input: the motor stops before the port closes, and
# kelctl says so.
"$kelctl" --port "$work/motors" >"$work/term.out" 2>"$work/term.err" \
  <<<$'motor trigger 1 1 1 1\nmotor steps 0 100000\nmotor go 0' &
term_pid=$!
for _ in $(seq 100); do moving 0 && break; sleep 0.05; done
kill -TERM "$term_pid"
wait "$term_pid"
term_status=$?
[[ $term_status == 143 ]] && ! moving 0 && grep -q "interrupted: motor 0 stopped" "$work/term.err" && pass \
  || fail "SIGTERM during motor go: exit $term_status, $(motor_state 0), $(cat "$work/term.err")"
"$kelctl" --port "$work/motors" >/dev/null 2>&1 <<<$'motor trigger 1 1 1 1\nmotor jog 1\nmotor go 0 1'
moving 1 && moving 0 && pass || fail "two motors in motion: $(motor_state 0) / $(motor_state 1)"
expect "a new process: motor abort is refused, with the way out" 1 "" \
  "error 43: MotorAbort Fail (motor 1's trigger is disabled in this kelctl's record, as in every new process; \`kelctl motor stop\` enables it and stops the motor)" \
  --port "$work/motors" motor abort 1
expect "a new process: motor stop stops a jog from any state" 0 "ok" "" --port "$work/motors" motor stop 1
! moving 1 && pass || fail "motor stop left motor 1 moving: $(motor_state 1)"
expect "a new process: motor stop-all stops every motor" 0 "stopped=0,1,2,3" "" --port "$work/motors" motor stop-all
! moving 0 && ! moving 1 && pass || fail "stop-all left a motor moving: $(motor_state 0) / $(motor_state 1)"
expect "after stop-all every trigger is enabled again" 0 "trigmask=0" "" --port "$work/motors" motor trigmask
[[ $(echo "query t trigger-mask" >"$work/motors.ctl"; sleep 0.2; grep "^t " "$work/motors.answers") == "t 0" ]] && pass \
  || fail "stop-all leaves the chip's triggers enabled: $(grep '^t ' "$work/motors.answers")"

# ---- ports: the fixture sysfs tree ------------------------------------------------------------------
ftdi=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ1-if00-port0
expected_ports="device=/dev/ttyACM0 by_id=/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85736323838351F0E1C1-if00 driver=cdc_acm usb=2341:0043 manufacturer=\"Arduino (www.arduino.cc)\" serial=85736323838351F0E1C1 com=5
device=/dev/ttyS0 driver=serial com=1
device=/dev/ttyUSB0 by_id=$ftdi driver=ftdi_sio usb=0403:6001 manufacturer=FTDI product=\"FT232R USB UART\" serial=A600XYZ1 com=3
device=/dev/ttyUSB1 by_id=/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0 driver=ch341 usb=1a86:7523 product=\"USB Serial\"
device=/tmp/kel-com7 com=7
device=socket://lab-server:4001 com=9"
KEL900_COM3=$ftdi KEL900_COM5=/dev/ttyACM0 KEL900_COM7=/tmp/kel-com7 KEL900_COM9=socket://lab-server:4001 KEL900_COM2= \
  expect "ports: sysfs, by-id links and the COM variables" 0 "$expected_ports" "" ports --root "$fixture"
actual=$(KEL900_COM1=/dev/ttyUSB1 "$kelctl" --json ports --root "$fixture" | sed -n 2,2p)
# JSON, and a variable that takes COM1 away from ttyS0.
[[ $actual == '{"ok":true,"device":"/dev/ttyS0","driver":"serial"}' ]] && pass || fail "ports JSON: $actual"

# ---- the console and the progress line in a real terminal ------------------------------------------
if command -v tmux >/dev/null; then
  pane() { tmux -L "$tmux_socket" capture-pane -p -t console; }
  wait_pane() {  # pattern: true once the pane shows it (within 10 s)
    for _ in $(seq 200); do pane | grep -q -- "$1" && return 0; sleep 0.05; done
    return 1
  }
  keys() { tmux -L "$tmux_socket" send-keys -t console "$@"; }
  mkdir "$work/home"
  tmux -L "$tmux_socket" -f /dev/null new-session -d -s console -x 150 -y 40 \
    "env HOME=$work/home XDG_STATE_HOME= $kelctl --sim; echo kelctl-exit=\$?; sleep 60"
  wait_pane "kel>" && pass || fail "console: no prompt: $(pane)"
  keys "   PWA5" Enter
  keys "PRA" Enter
  wait_pane "value=" || true
  keys Up Enter  # the history brings PRA back
  keys "help" Enter
  wait_pane "Console words" && pass || fail "console: help: $(pane)"
  [[ $(pane | grep -c "^value=0") == 2 && $(pane | grep -c "^ok$") == 1 ]] && pass || fail "console: results: $(pane)"
  keys "quit" Enter
  wait_pane "kelctl-exit=0" && pass || fail "console: quit: $(pane)"
  grep -qx "PRA" "$work/home/.kelctl_history" && pass || fail "console: history file: $(cat "$work/home/.kelctl_history" 2>&1)"
  tmux -L "$tmux_socket" kill-session -t console

  # The banner; Ctrl-C drops the line typed so far and keeps the console; Tab completes.
  tmux -L "$tmux_socket" -f /dev/null new-session -d -s console -x 150 -y 40 \
    "env HOME=$work/home $kelctl --port $work/com --baud 9600; echo kelctl-exit=\$?; sleep 60"
  wait_pane "kel>" || true
  [[ $(pane) == *"kelctl console on COM1 ($work/com) at 9600 baud. Type \"help\" for the commands; quit, exit or Ctrl-D leaves, Ctrl-C clears the line."* ]] \
    && pass || fail "console: banner: $(pane)"
  : >"$work/com.log"
  keys "PWA7"
  keys C-c
  wait_pane "kel> PWA7^C" || true
  keys Enter "mo" Tab "trigm" Tab Enter
  wait_pane "^trigmask=0" && pass || fail "console: Tab completes motor trigmask: $(pane)"
  keys "qu" Tab Enter
  wait_pane "kelctl-exit=0" && pass || fail "console: Ctrl-C left the console running: $(pane)"
  [[ $(sim_lines com) != *PWA7* ]] && pass || fail "console: the line cleared by Ctrl-C was sent: $(sim_lines com)"
  tmux -L "$tmux_socket" kill-session -t console

  # A silent controller at 2400 baud: the reply wait takes over a second, shown while it lasts.
  tmux -L "$tmux_socket" -f /dev/null new-session -d -s console -x 150 -y 40 \
    "$kelctl --port $work/silent --baud 2400 PRA; echo kelctl-exit=\$?; sleep 60"
  wait_pane "waiting for the controller ... 1\.[0-9] s" && pass || fail "progress line: $(pane)"
  wait_pane "kelctl-exit=1" || true
  [[ $(pane) == *"error 26: COM port timed out"* && $(pane) != *"waiting for the controller"* ]] && pass \
    || fail "progress line erased before the result: $(pane)"
  tmux -L "$tmux_socket" kill-session -t console
fi

echo "$passed passed, $failed failed"
((failed == 0))
