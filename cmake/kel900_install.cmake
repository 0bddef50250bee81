# SPDX-License-Identifier: MIT
# Install rules in three components, and CPack: Debian packages on Linux, one per component
#   runtime      libkel900.so.1                                          -> libkel900-1
#   development  kel900.h, kel900_version.h, libkel900.so, CMake package,
#                kel900.pc                                               -> libkel900-dev
#   tools        kelctl, kel900-sim and their man pages                  -> kel900-tools
# and a ZIP on Windows (the DLL, its import library, the .def and the header, kelctl.exe,
# kel900-sim.exe and a README.txt; scripts/package.sh puts the i686 and x86_64 builds side by side
# in one archive).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kel900_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kel900)

install(TARGETS kel900 EXPORT kel900Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kel900.h ${PROJECT_BINARY_DIR}/include/kel900_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT kel900Targets NAMESPACE kel900:: DESTINATION ${kel900_cmake_dir} COMPONENT development)

configure_package_config_file(cmake/kel900Config.cmake.in ${PROJECT_BINARY_DIR}/kel900Config.cmake
                              INSTALL_DESTINATION ${kel900_cmake_dir})
# The 44 exports are the whole interface and never change within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kel900ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kel900Config.cmake ${PROJECT_BINARY_DIR}/kel900ConfigVersion.cmake
        DESTINATION ${kel900_cmake_dir} COMPONENT development)

# kel900.pc names the prefix the tree is installed to, known only at install time (--prefix).
# Not in the Windows archive, which is unpacked anywhere (its CMake package is relocatable).
if(NOT WIN32)
  install(CODE "
    set(KEL900_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/kel900.pc.in\" \"${PROJECT_BINARY_DIR}/kel900.pc\" @ONLY)
    " COMPONENT development)
  install(FILES ${PROJECT_BINARY_DIR}/kel900.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endif()

set(kel900_components runtime development)
if(WIN32)
  install(FILES ${KEL900_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES LICENSE DESTINATION . COMPONENT runtime)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkel900-${KEL900_SOVERSION}
          RENAME copyright COMPONENT runtime)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkel900-dev
          RENAME copyright COMPONENT development)
endif()

if(KEL900_BUILD_TOOLS)
  # Found beside the library in any prefix, also one that is not on the loader's path.
  set_target_properties(kelctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS kelctl kel900-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES docs/man/kelctl.1 docs/man/kel900-sim.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel900-tools
          RENAME copyright COMPONENT tools)
  list(APPEND kel900_components tools)
elseif(WIN32 AND TARGET kelctl AND TARGET kel900-sim)
  # The Windows archive: both tools beside the DLL, and a README.txt on trying them.
  install(TARGETS kelctl kel900-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES docs/windows/README.txt DESTINATION . COMPONENT tools)
  list(APPEND kel900_components tools)
endif()

if(NOT PROJECT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
  return()  # inside another project: its packaging, not ours
endif()

set(CPACK_PACKAGE_NAME kel900)
set(CPACK_PACKAGE_VENDOR "The kel900 developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "The kel900 developers <maintainers@kel900.invalid>")
set(CPACK_COMPONENTS_ALL ${kel900_components})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host library for the KEL900-X serial I/O controller")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # a shlibs file for programs built against it
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # kelctl's libkel900.so.1 is the one just built, in the runtime package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  # The runtime package is named after the soname, as Debian does, so that a later
  # libkel900-2 can be installed beside it.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkel900-${KEL900_SOVERSION})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Host library for the KEL900-X serial I/O controller
The shared library libkel900.so.${KEL900_SOVERSION}: 44 C functions that drive a KEL900-X
controller on a serial port: its command channel, port A, the ADC, KELNET modules and
up to four stepper motors.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkel900-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkel900-${KEL900_SOVERSION} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Host library for the KEL900-X controller: development files
The header kel900.h, the CMake package (find_package(kel900) gives kel900::kel900) and
kel900.pc for pkg-config.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kel900-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkel900-${KEL900_SOVERSION} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Command-line tool and simulator for the KEL900-X controller
kelctl sends commands to a KEL900-X through the kel900 library, one-shot or from an
interactive console; kel900-sim serves a simulated controller on a pseudo-terminal.")
endif()
include(CPack)
