#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The house tools over the tree: clang-format --dry-run --Werror over every tracked C and C++ file
# (.clang-format), then clang-tidy (.clang-tidy) over every translation unit of a build's
# compile_commands.json. Exits non-zero on any finding.
# Usage: scripts/lint.sh [BUILD_DIR]   (default build/lint, configured here with clang)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/lint}
status=0

echo "== clang-format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1

echo "== clang-tidy"
if [[ ! -f $build/compile_commands.json ]]; then
  # No precompiled headers: clang-tidy reads each source as it stands, without the build's outputs.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKEL900_TEST_PCH=OFF >/dev/null
fi
# The generated headers (kel900_version.h, the export lists) exist once the build is configured.
# The static analyzer, half of clang-tidy's time, on the library and the tools that face
# outside input (panel, gateway, kelctl); the simulator, the tests, benchmarks and examples get the
# other checks (the sanitizers and the fuzz targets run them).
run-clang-tidy -p "$build" -quiet -j "$(nproc)" "$PWD/(src|tools)/" || status=1
run-clang-tidy -p "$build" -quiet -j "$(nproc)" -checks='-clang-analyzer-*' \
  "$PWD/(sim|tests|bench|examples)/" || status=1

exit "$status"
