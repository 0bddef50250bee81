#!/usr/bin/env bash
# kelctl end to end against its built-in simulator: one result line per call, the library's code and
# message on failure, and the exit status.
# Usage: kelctl_test.sh path/to/kelctl
set -u
kelctl=${1:?usage: kelctl_test.sh KELCTL}
passed=0
failed=0

expect() {  # description, expected exit status, expected stdout, expected stderr, kelctl args... (stdin may feed lines)
  local what=$1 status=$2 out=$3 err=$4
  shift 4
  local actual_out actual_err actual_status
  actual_out=$("$kelctl" "$@" 2>/tmp/kelctl_test.$$)
  actual_status=$?
  actual_err=$(cat /tmp/kelctl_test.$$)
  rm -f /tmp/kelctl_test.$$
  # An expected stderr of "usage..." matches any text that begins with "usage".
  local err_ok=0
  if [[ $err == "usage..." ]]; then [[ $actual_err == usage* ]] && err_ok=1; else [[ $actual_err == "$err" ]] && err_ok=1; fi
  if [[ $actual_status == "$status" && $actual_out == "$out" && $err_ok == 1 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  status %s (want %s)\n  stdout %q (want %q)\n  stderr %q (want %q)\n' "$what" \
      "$actual_status" "$status" "$actual_out" "$out" "$actual_err" "$err"
  fi
}

expect "a read" 0 "value=0" "" --sim PRA
expect "a controller error" 1 "" "error 1: KEL900-X reports error: Syntax error" --sim XYZ
expect "a refused command" 1 "" "error -1: refused by the library, or a controller error without a code" --sim help
expect "the analog converter" 0 "analog=0" "" --sim analog 12 3
expect "a motor position before any motion" 0 "position=2147483647" "" --sim motor position 0
expect "a bad subcommand argument" 1 "" "usage: baud <rate>" --sim baud fast
expect "no port choice: the help goes to stderr" 2 "" "usage..." --baud 9600 </dev/null
expect "lines from standard input, one result each, in one library session" 0 $'ok\nok\nporta=0\nvalue=15' "" \
  --sim <<<$'porta config 15\nporta write 15\nporta read\nPRA'

echo "$passed passed, $failed failed"
((failed == 0))
