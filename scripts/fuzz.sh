#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the libFuzzer targets for a while (default 60 s each), growing copies of their corpora under
# build/fuzz-corpus. Crashes are written to the current folder as crash-*; add the input to
# tests/fuzz/corpus/<target>/ once the fault is mended, so the test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup.sh --linux-only
CXX=clang++ cmake -S . -B build/linux-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL900_FUZZ=ON >/dev/null
ninja -C build/linux-fuzz reply_fuzz transaction_fuzz controller_fuzz telnet_fuzz read_path_fuzz port_name_fuzz
for target in reply transaction controller telnet read_path port_name; do
  corpus=build/fuzz-corpus/$target
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/$target/* "$corpus"/
  build/linux-fuzz/tests/fuzz/${target}_fuzz -max_total_time="$seconds" "$corpus"
done
