#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kel900-panel.exe under Wine against kel900-sim.exe's TCP server (KEL900_COM7 naming it as
# socket://), asked by the build machine's curl: the embedded page and uPlot, a read and a write
# through the HTTP API (checked on the simulator's side through its control channel), the refusals
# (a body that is not JSON, another Host, no token), the port kept from a second panel, and Ctrl-C
# (SIGINT, which Wine hands to the console control handler) closing the port and ending the panel.
# Prints "N passed, N failed"; exits non-zero on a failure.
# Usage: tests/windows/panel_wine_test.sh WIN_BUILD_DIR
#        (WINEPREFIX set and created; WIN_BUILD_DIR holds kel900-panel.exe, kel900-sim.exe,
#        kel900.dll)
# pass never fails, so `A && pass || fail` is an if-then-else here.
# shellcheck disable=SC2015
set -u
build=$(cd "${1:?usage: panel_wine_test.sh WIN_BUILD_DIR}" && pwd)
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix}"
command -v curl >/dev/null || { echo "panel_wine_test: curl is missing (scripts/setup.sh)"; exit 2; }
source "$(dirname "$0")/wine_test_lib.sh"

# Waits up to 30 s (Wine's first start of a program is slow) for a line matching PATTERN in FILE.
wait_for_line() {  # file, pattern
  local tries=0
  until grep -q "$2" "$1" 2>/dev/null; do
    ((++tries > 600)) && return 1
    sleep 0.05  # polling for the program's line
  done
}

# kel900-sim.exe with a control FIFO, serving raw TCP on a free loopback port.
mkfifo "$work/sim.control"
source "$(dirname "$0")/../../scripts/lib/simulator.sh"
windows_sim() { cd "$build" && exec wine kel900-sim.exe --tcp 127.0.0.1:0 --control "$work/sim.control"; }
sim_start "$work/sim.out" "$work/sim.err" 30 windows_sim
started=$?
pids+=("$sim_pid")
((started == 0)) || { echo "panel_wine_test: kel900-sim.exe did not start: $(cat "$work/sim.err")"; exit 1; }
served=$sim_served

# One query to the simulator's control channel, answered on its stdout.
query() {  # what
  local tag=q$RANDOM tries=0
  echo "query $tag $1" >"$work/sim.control"
  until grep -q "^$tag " "$work/sim.out"; do
    ((++tries > 200)) && return 1
    sleep 0.02  # polling for the answer
  done
  sed -n "s/^$tag \([^\r]*\).*/\1/p" "$work/sim.out"
}

(cd "$build" && KEL900_COM7=$served exec wine kel900-panel.exe --port 7 --http-port 0) \
  >"$work/panel.out" 2>"$work/panel.err" &
panel_job=$!
pids+=("$panel_job")
if ! wait_for_line "$work/panel.out" "^kel900-panel: scripts send the token "; then
  echo "panel_wine_test: kel900-panel.exe did not start: $(cat "$work/panel.out" "$work/panel.err")"
  exit 1
fi
url=$(sed -n 's/^kel900-panel: open \([^\r]*\).*/\1/p' "$work/panel.out")
base=${url%%/\?entry=*}
token=$(sed -n 's/^kel900-panel: scripts send the token \([0-9a-f]*\).*/\1/p' "$work/panel.out")
port=${base##*:}
[[ $base == http://127.0.0.1:* && ${#token} == 32 ]] && pass || fail "listens on loopback with a token: $url"

# Status code, then the body; extra curl arguments after the path.
http() {  # method, path, [curl args...]
  local method=$1 path=$2
  shift 2
  curl -s -m 20 -X "$method" -o "$work/body" -w '%{http_code}' "$@" "$base$path"
  printf ' '
  cat "$work/body"
}
api() {  # method, path, [JSON body]
  if [[ $# -eq 3 ]]; then
    http "$1" "$2" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' --data-binary "$3"
  else
    http "$1" "$2" -H "Authorization: Bearer $token"
  fi
}
expect() {  # description, actual, expected glob
  # shellcheck disable=SC2053
  [[ $2 == $3 ]] && pass || fail "$1: $2"
}

# ---- the page, from the program itself ---------------------------------------------------------
expect "the page" "$(http GET /)" "200 *<title>kel900-panel</title>*"
expect "the page's script" "$(http GET /app.js | head -c 3)" "200"
expect "uPlot, embedded with the page" "$(curl -s -m 20 -o /dev/null -w '%{http_code} %{size_download}' "$base/uPlot.iife.min.js")" \
  "200 [1-9][0-9][0-9][0-9]*"

# ---- the API: a read and a write, seen from the simulator --------------------------------------
# The panel's open ends with an empty line (an open is live once answered), which clears the status.
expect "status" "$(api GET /api/status)" '200 {*"code":-1,*"port":7*}'
echo "adc 5 1234" >"$work/sim.control"
expect "a read: an analog channel the simulator holds at 1234" \
  "$(api POST /api/analog/read '{"resolution":12,"channel":5}')" '200 {*"ok":true,*"reading":1234,*}'
expect "a write" "$(api POST /api/porta/write '{"value":165}')" '200 {*"ok":true*}'
expect "the write reached the simulator's port A latch" "$(query "latch A")" "165"

# ---- refusals ------------------------------------------------------------------------------------
expect "a body that is not JSON" "$(api POST /api/porta/write '{"value":')" '400 {"error":*}'
expect "a value out of range" "$(api POST /api/porta/write '{"value":256}')" '400 {"error":*}'
expect "another Host" "$(http GET /api/status -H "Authorization: Bearer $token" -H 'Host: panel.example:80')" \
  '403 {"error":*}'
expect "no token" "$(http GET /api/status)" '401 {"error":*}'
expect "the refused write did not reach the simulator" "$(query "latch A")" "165"

# ---- a second panel on the same HTTP port fails instead of sharing it ----------------------------
# On its built-in simulator: kel900-sim.exe serves one client, the first panel.
status=0
(cd "$build" && timeout 60 wine kel900-panel.exe --sim --http-port "$port") \
  >"$work/second.out" 2>"$work/second.err" || status=$?
second=$(tr -d '\r' <"$work/second.err")
[[ $status == 1 && $second == *"cannot listen on 127.0.0.1:$port"* ]] && pass ||
  fail "a second panel on port $port: exit $status: $second"
expect "the first panel still answers" "$(api GET /api/status)" '200 {*"port":7*}'

# ---- Ctrl-C: the port is closed and the panel ends --------------------------------------------
# The Windows process (Wine starts it through start.exe, named by its full path in 64-bit Wine and
# by its file name alone in 32-bit Wine).
panel_pid=$(pgrep -n -f "(^|\\\\)kel900-panel\\.exe --port 7 --http-port 0\$" || true)
if [[ -n $panel_pid ]]; then
  kill -INT "$panel_pid"
  status=0
  wait "$panel_job" || status=$?
  [[ $status == 0 ]] && grep -q "^kel900-panel: stopped" "$work/panel.out" && pass ||
    fail "Ctrl-C: exit $status: $(cat "$work/panel.out" "$work/panel.err")"
  # The simulator serves one client at a time: a new one is served once the panel has let go.
  expect "the port was closed: kelctl.exe gets the simulator" \
    "$(cd "$build" && KEL900_COM7=$served timeout 60 wine kelctl.exe --port 7 PRA 2>&1 | tr -d '\r')" "value=0"
else
  fail "no kel900-panel.exe process to send Ctrl-C to"
fi

wine_test_end
