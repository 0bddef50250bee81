# SPDX-License-Identifier: MIT
# GoogleTest and the standard headers the test programs share, compiled once per test program
# instead of once per test file: most of a test file's compile time is these headers.
# KEL900_TEST_PCH=OFF (or CMAKE_DISABLE_PRECOMPILE_HEADERS) compiles them in each file as before;
# the lint build turns them off, as clang-tidy reads the sources without the build's outputs.
option(KEL900_TEST_PCH "Precompile GoogleTest and the standard headers of the test programs" ON)

function(kel900_precompile_test_headers target)
  if(NOT KEL900_TEST_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector> ${ARGN})
endfunction()
