#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The house tools over the tree: clang-format --dry-run --Werror over every tracked C and C++ file
# (.clang-format), then clang-tidy (.clang-tidy) over every translation unit of the builds' compile
# databases: all of the first build's, and those of the others that the first lacks (the test run
# passes its ASan tree, which has the portable POSIX fallbacks and the fuzz targets, then its plain
# tree, for the Linux calls, the benchmarks and the examples). Exits non-zero on any finding.
# Usage: scripts/lint.sh [BUILD_DIR...]   (default build/lint, configured here with clang)
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("$@")
((${#builds[@]})) || builds=(build/lint)
status=0

echo "== clang-format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1

echo "== clang-tidy"
if [[ ! -f ${builds[0]}/compile_commands.json ]]; then
  # No precompiled headers: clang-tidy reads each source as it stands, without the build's outputs.
  CC=clang CXX=clang++ cmake -S . -B "${builds[0]}" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKEL900_TEST_PCH=OFF >/dev/null
fi
database=${builds[0]}
if ((${#builds[@]} > 1)); then
  # One database: the first build's entries, then each file of the others that it has not.
  database=${builds[0]}/lint-database
  mkdir -p "$database"
  python3 - "$database/compile_commands.json" "${builds[@]}" <<'PYTHON'
import json, os, sys
entries, seen = [], set()
for build in sys.argv[2:]:
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        continue
    for entry in json.load(open(path)):
        if entry["file"] not in seen:
            seen.add(entry["file"])
            entries.append(entry)
json.dump(entries, open(sys.argv[1], "w"), indent=1)
PYTHON
fi
# The generated headers (kel900_version.h, the export lists) exist once the builds are configured.
# The static analyzer, half of clang-tidy's time, on the library and the tools that face
# outside input (panel, gateway, kelctl); the simulator, the tests, benchmarks and examples get the
# other checks (the sanitizers and the fuzz targets run them). Units found clean before, with the
# same preprocessed text, command and checks, are not checked again (KEL900_LINT_CACHE: the folder
# of those results; empty, no cache).
cache=${KEL900_LINT_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/kel900/clang-tidy}
tidy() {  # file regex, clang-tidy arguments...
  local files=$1
  shift
  python3 scripts/lib/clang_tidy_cached.py "$database" "$files" --cache "$cache" --jobs "$(nproc)" -- "$@"
}
tidy "^$PWD/(src|tools)/" || status=1
tidy "^$PWD/(sim|tests|bench|examples)/" -checks='-clang-analyzer-*' || status=1

exit "$status"
