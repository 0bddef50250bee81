#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows builds' CMAKE_CROSSCOMPILING_EMULATOR: runs a Windows program under Wine, headless and
# quiet, in the tests' Wine prefix (created on first use, once, under a lock, since the tests start
# side by side); a crashing program ends instead of waiting in the debugger.
# Usage: tests/windows/wine.sh PROGRAM.exe [ARGS...]   the program under Wine
#        tests/windows/wine.sh --env COMMAND [ARGS...]  a command (a test script) in that setting
# Environment: KEL900_WINEPREFIX  the prefix (default build/wineprefix of the checkout; about 1.3 GB)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${KEL900_WINEPREFIX:-$repo/build/wineprefix}
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# Makes the prefix when it is missing; the first of several callers makes it, the others wait.
ensure_prefix() {
  [[ -f $WINEPREFIX/system.reg ]] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      echo "wine.sh: creating the Wine prefix $WINEPREFIX" >&2
      wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 2; }
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
}

command -v wine >/dev/null || { echo "wine.sh: wine is missing (scripts/setup.sh)" >&2; exit 2; }
ensure_prefix
if [[ ${1:-} == --env ]]; then
  shift
  exec "$@"
fi
exec wine "$@"
