#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs libFuzzer targets for a while, growing copies of their corpora under build/fuzz-corpus.
# Usage: scripts/fuzz.sh [TARGET] [SECONDS]   TARGET: a corpus name under tests/fuzz/corpus (reply,
# telnet, panel_request, ...) or "all" (the default); SECONDS: per target, 60 by default. Each run
# uses every core (-fork=nproc). Crashes are written to the current folder as crash-*; add the input
# to tests/fuzz/corpus/<target>/ once the fault is mended, so the test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-60}
if [[ $target =~ ^[0-9]+$ ]]; then  # the older form: scripts/fuzz.sh SECONDS
  seconds=$target
  target=all
fi
scripts/setup.sh --linux-only
CXX=clang++ cmake -S . -B build/linux-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL900_FUZZ=ON >/dev/null
ninja -C build/linux-fuzz fuzz_targets
targets=()
for dir in tests/fuzz/corpus/*/; do
  name=$(basename "$dir")
  [[ -x build/linux-fuzz/tests/fuzz/${name}_fuzz ]] && targets+=("$name")
done
if [[ $target != all ]]; then
  if [[ ! " ${targets[*]} " == *" $target "* ]]; then
    echo "fuzz.sh: no target $target (built: ${targets[*]})" >&2
    exit 2
  fi
  targets=("$target")
fi
status=0
for name in "${targets[@]}"; do
  corpus=build/fuzz-corpus/$name
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$name"/* "$corpus"/
  echo "== $name: $seconds s on $(nproc) cores"
  build/linux-fuzz/tests/fuzz/"${name}"_fuzz -fork="$(nproc)" -max_total_time="$seconds" "$corpus" ||
    status=1
done
exit "$status"
