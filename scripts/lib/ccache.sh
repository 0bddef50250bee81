# SPDX-License-Identifier: MIT
# Compiling through ccache when it is installed (scripts/setup.sh installs it), so that a second run
# on the same machine recompiles only what changed; without it, or with an empty cache, the builds
# are as before. Source it, then pass "${ccache_cmake_options[@]}" to each cmake configure.
ccache_cmake_options=()
if command -v ccache >/dev/null 2>&1 && [[ ${KEL900_CCACHE:-1} != 0 ]]; then
  # No precompiled headers for the test programs: a header compiled in one folder differs from the
  # same header compiled in another, so every source using it would miss in a fresh clone. Without
  # them a cold build costs about 8% more CPU and a warm one next to nothing.
  ccache_cmake_options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKEL900_TEST_PCH=OFF)
  # Paths inside the checkout are hashed relative to it and the build folder is not hashed, so that a
  # fresh clone in another folder (as CI makes) hits what an earlier clone compiled. The cost: the
  # debug information of a hit names the folder of the build that compiled it first.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(git rev-parse --show-toplevel 2>/dev/null || pwd)}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
fi
