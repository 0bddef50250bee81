# SPDX-License-Identifier: MIT
# What both mingw-w64 toolchain files share; they set CMAKE_SYSTEM_PROCESSOR and KEL900_MINGW_PREFIX
# first. The -posix compilers give the posix thread model (std::mutex, std::thread); the win32 model
# has neither.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KEL900_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEL900_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KEL900_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${KEL900_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KEL900_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests' programs run under Wine on the build machine, through the wrapper that keeps them
# headless and quiet in the tests' own prefix (ctest puts it before every test program).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(kel900_wine_wrapper ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine.sh ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${kel900_wine_wrapper})
endif()
