# SPDX-License-Identifier: MIT
# Compiling through ccache when it is installed (scripts/setup.sh installs it), so that a second run
# on the same machine recompiles only what changed; without it, or with an empty cache, the builds
# are as before. Source it, then pass "${ccache_cmake_options[@]}" to each cmake configure.
ccache_cmake_options=()
if command -v ccache >/dev/null 2>&1 && [[ ${KEL900_CCACHE:-1} != 0 ]]; then
  ccache_cmake_options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # The test programs' precompiled headers: cached only when ccache may take them as they are.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi
