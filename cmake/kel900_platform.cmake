# SPDX-License-Identifier: MIT
# Which files implement the platform services and the transports on this system, and what they link.
# Sets kel900_platform_sources, kel900_platform_libraries (linked into the library and everything
# built from its objects) and kel900_force_include (a header every library source includes first,
# or empty).
#
# POSIX: the Linux-only calls have portable fallbacks; each is used where the system lacks the call,
# and everywhere with KEL900_PORTABLE_POSIX=ON (the test run builds that once on Linux).
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(kel900_platform_sources
  src/transport/transport.cpp
  src/transport/port_name.cpp
  src/transport/open_failure.cpp
  src/transport/loop/loop.cpp
)
set(kel900_platform_libraries)
set(kel900_force_include)

if(WIN32)
  file(GLOB kel900_win32_sources CONFIGURE_DEPENDS src/platform/win32/*.cpp src/transport/serial/win32/*.cpp)
  list(APPEND kel900_platform_sources ${kel900_win32_sources} src/transport/tcp/socket_win32.cpp)
  list(APPEND kel900_platform_libraries user32 ws2_32)
else()
  option(KEL900_PORTABLE_POSIX "Use the portable POSIX fallbacks even where Linux-only calls exist" OFF)
  file(GLOB kel900_posix_sources CONFIGURE_DEPENDS src/platform/posix/*.cpp src/transport/serial/posix/serial_device.cpp)
  list(APPEND kel900_platform_sources ${kel900_posix_sources} src/transport/tcp/socket_posix.cpp)

  if(NOT KEL900_PORTABLE_POSIX)
    check_cxx_source_compiles("#include <sys/eventfd.h>
      int main() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }" KEL900_HAVE_EVENTFD)
    check_cxx_source_compiles("#include <sys/timerfd.h>
      int main() { return timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC); }" KEL900_HAVE_TIMERFD)
    check_cxx_source_compiles("#include <termios.h>
      int main() { return CMSPAR != 0 ? 0 : 1; }" KEL900_HAVE_CMSPAR)
    check_cxx_source_compiles("#include <linux/futex.h>
      #include <sys/syscall.h>
      #include <unistd.h>
      int main() { return syscall(SYS_futex, nullptr, FUTEX_WAIT_BITSET_PRIVATE, 0, nullptr, nullptr,
                                  FUTEX_BITSET_MATCH_ANY) != 0; }" KEL900_HAVE_FUTEX)
    check_linker_flag(CXX "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/kel900_probe.map"
                      KEL900_HAVE_VERSION_SCRIPT)
  endif()
  if(KEL900_HAVE_EVENTFD)
    list(APPEND kel900_platform_sources src/platform/posix/wake/wake_eventfd.cpp)
  else()
    list(APPEND kel900_platform_sources src/platform/posix/wake/wake_pipe.cpp)
  endif()
  if(KEL900_HAVE_TIMERFD)
    list(APPEND kel900_platform_sources src/platform/posix/rest_timer/rest_timer_timerfd.cpp)
  else()
    list(APPEND kel900_platform_sources src/platform/posix/rest_timer/rest_timer_word.cpp)
  endif()
  if(KEL900_HAVE_CMSPAR)
    list(APPEND kel900_platform_sources src/transport/serial/posix/parity_cmspar.cpp)
  else()
    list(APPEND kel900_platform_sources src/transport/serial/posix/parity_portable.cpp)
  endif()
  if(KEL900_HAVE_FUTEX)
    list(APPEND kel900_platform_sources src/platform/posix/reply_signal/reply_signal_futex.cpp
                                        src/platform/posix/word_wait/word_wait_futex.cpp)
  else()
    list(APPEND kel900_platform_sources src/platform/posix/reply_signal/reply_signal_condvar.cpp
                                        src/platform/posix/word_wait/word_wait_condvar.cpp)
  endif()
  if(NOT KEL900_HAVE_VERSION_SCRIPT)
    # Without a version script the 44 exports keep default visibility and everything else is hidden.
    set(kel900_force_include ${CMAKE_CURRENT_SOURCE_DIR}/src/api/export_visibility.h)
  endif()
endif()

# RFC 2217's telnet layer: Debian's libtelnet on Linux; for Windows a static libtelnet cross-built
# with mingw-w64 by scripts/build-libtelnet-mingw.sh (KEL900_LIBTELNET_PREFIX: its include/ and
# lib/), linked into the DLL so that it imports only system DLLs. Without it the rfc2217:// kind
# reports that it is not built in (KEL900_RFC2217).
set(KEL900_LIBTELNET_PREFIX "" CACHE PATH "libtelnet built for Windows: include/libtelnet.h and lib/libtelnet.a")
kel900_feature(KEL900_RFC2217 "rfc2217:// network ports (libtelnet)")
set(kel900_libtelnet_missing)
if(KEL900_RFC2217 STREQUAL "OFF")
  # Not looked for.
elseif(WIN32)
  if(KEL900_LIBTELNET_PREFIX AND EXISTS ${KEL900_LIBTELNET_PREFIX}/lib/libtelnet.a
     AND EXISTS ${KEL900_LIBTELNET_PREFIX}/include/libtelnet.h)
    set(kel900_libtelnet_library ${KEL900_LIBTELNET_PREFIX}/lib/libtelnet.a)
    set(kel900_libtelnet_include ${KEL900_LIBTELNET_PREFIX}/include)
  else()
    list(APPEND kel900_libtelnet_missing "libtelnet for Windows (KEL900_LIBTELNET_PREFIX; scripts/build-libtelnet-mingw.sh)")
  endif()
else()
  find_path(KEL900_LIBTELNET_INCLUDE libtelnet.h)
  find_library(KEL900_LIBTELNET_LIBRARY telnet)
  if(KEL900_LIBTELNET_INCLUDE AND KEL900_LIBTELNET_LIBRARY)
    set(kel900_libtelnet_library ${KEL900_LIBTELNET_LIBRARY})
    set(kel900_libtelnet_include ${KEL900_LIBTELNET_INCLUDE})
  else()
    list(APPEND kel900_libtelnet_missing "libtelnet (Debian: libtelnet-dev)")
  endif()
endif()
kel900_feature_decide(KEL900_RFC2217 "rfc2217:// network ports (libtelnet)" ${kel900_libtelnet_missing})
list(APPEND kel900_platform_sources src/transport/tcp/network_port.cpp src/transport/tcp/raw_tcp.cpp)
if(KEL900_RFC2217_ENABLED)
  list(APPEND kel900_platform_libraries ${kel900_libtelnet_library})
  list(APPEND kel900_platform_sources src/transport/tcp/rfc2217.cpp src/transport/tcp/telnet_session.cpp)
else()
  # The rfc2217:// kind fails to open and says that it is not built in.
  set(kel900_libtelnet_include)
  list(APPEND kel900_platform_sources src/transport/tcp/rfc2217_absent.cpp)
endif()
