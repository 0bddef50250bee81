#!/usr/bin/env bash
# Builds and runs the benchmarks: the CPU cost of waiting for a silent controller, and the command
# round-trip latency over the pty. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --linux-only
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/linux kel900_bench_silent_cpu kel900_bench_roundtrip >/dev/null
build/linux/bench/kel900_bench_silent_cpu "${SILENT_ROUNDS:-5}"
build/linux/bench/kel900_bench_roundtrip "${ROUNDTRIPS:-2000}"
