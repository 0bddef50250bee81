# SPDX-License-Identifier: MIT
# What the Wine end-to-end scripts (*_wine_test.sh) share: a work folder, the processes they start
# (in `pids`, stopped at exit), the COM link they make in the Wine prefix (when `com` is set before
# this is sourced), and the count of checks with its closing line. Source it.
work=$(mktemp -d)
passed=0
failed=0
pids=()

wine_test_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [[ -z ${com:-} ]] || rm -f "$WINEPREFIX/dosdevices/com$com"
  rm -rf "$work"
}
trap wine_test_cleanup EXIT

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAIL %s\n' "$*"; }
# The closing line ("WHAT: N passed, N failed"; the count alone without WHAT) and the status.
wine_test_end() {  # [what]
  echo "${1:+$1: }$passed passed, $failed failed"
  ((failed == 0))
}
