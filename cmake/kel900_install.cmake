# SPDX-License-Identifier: MIT
# Install rules in three components, and CPack: Debian packages on Linux, one per component
#   runtime      libkel900.so.1                                          -> libkel900-1
#   development  kel900.h, kel900_version.h, libkel900.so, CMake package,
#                kel900.pc                                               -> libkel900-dev
#   tools        kelctl, kel900-sim and their man pages                  -> kel900-tools
#   mqtt         kel900-mqtt, its man page, its systemd unit and user    -> kel900-mqtt
# and a ZIP on Windows (the DLL, its import library, the .def and the header, kelctl.exe,
# kel900-sim.exe, kel900-panel.exe, kel900-mqtt.exe with its doc folder, and a README.txt;
# scripts/package.sh puts the i686 and x86_64 builds side by side in one archive).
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
install(FILES include/kel900/controller.h include/kel900/controller.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kel900 COMPONENT development)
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
  if(KEL900_MSVC_IMPORT_LIBRARY_ENABLED)
    install(FILES ${kel900_msvc_import_library} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-zip-readme.txt DESTINATION . RENAME README.txt
          COMPONENT runtime)
  install(FILES LICENSE DESTINATION . COMPONENT runtime)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkel900-${KEL900_SOVERSION}
          RENAME copyright COMPONENT runtime)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkel900-dev
          RENAME copyright COMPONENT development)
endif()

# Man pages and changelogs go in gzip -9n, as Debian ships them.
function(kel900_install_gzipped source destination name component)
  set(output ${PROJECT_BINARY_DIR}/gz/${component}/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gz/${component}
                     COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" gzip ${source} ${output}
                     DEPENDS ${source} VERBATIM)
  add_custom_target(kel900_gz_${component}_${name} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${destination} COMPONENT ${component})
endfunction()

if(KEL900_BUILD_TOOLS)
  # Found beside the library in any prefix, also one that is not on the loader's path.
  set(kel900_tools kel900-sim)
  if(TARGET kelctl)
    list(APPEND kel900_tools kelctl)
  endif()
  if(TARGET kel900-panel)
    list(APPEND kel900_tools kel900-panel)
  endif()
  foreach(tool IN LISTS kel900_tools)
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    kel900_install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/${tool}.1 ${CMAKE_INSTALL_MANDIR}/man1 ${tool}.1 tools)
  endforeach()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel900-tools
          RENAME copyright COMPONENT tools)
  list(APPEND kel900_components tools)
  # A package of its own: the tools need no broker library.
  if(TARGET kel900-mqtt)
    set(KEL900_MQTT_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kel900/mqtt)
    configure_file(cmake/mqtt/kel900-mqtt@.service.in ${PROJECT_BINARY_DIR}/kel900-mqtt@.service @ONLY)
    set_target_properties(kel900-mqtt PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS kel900-mqtt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mqtt)
    kel900_install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/kel900-mqtt.1 ${CMAKE_INSTALL_MANDIR}/man1 kel900-mqtt.1 mqtt)
    # systemd looks in <prefix>/lib/systemd/system for /usr and /usr/local alike.
    install(FILES ${PROJECT_BINARY_DIR}/kel900-mqtt@.service DESTINATION lib/systemd/system COMPONENT mqtt)
    install(FILES cmake/mqtt/kel900-mqtt.sysusers DESTINATION lib/sysusers.d RENAME kel900-mqtt.conf
            COMPONENT mqtt)
    install(FILES docs/kel900-mqtt-lab.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel900-mqtt/examples
            RENAME lab.conf COMPONENT mqtt)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel900-mqtt RENAME copyright COMPONENT mqtt)
    list(APPEND kel900_components mqtt)
  endif()
elseif(WIN32 AND TARGET kelctl AND TARGET kel900-sim)
  # The Windows archive: the tools beside the DLL (its README.txt covers trying them).
  install(TARGETS kelctl kel900-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(TARGET kel900-panel)
    install(TARGETS kel900-panel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
  # The gateway with its man page as text, a Windows example configuration and the licences of the
  # libraries linked into it (tools/mqtt sets kel900_mqtt_manual_text and kel900_mqtt_licences).
  if(TARGET kel900-mqtt)
    install(TARGETS kel900-mqtt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    install(FILES ${kel900_mqtt_manual_text} DESTINATION doc/kel900-mqtt COMPONENT tools)
    install(FILES docs/kel900-mqtt-windows.conf DESTINATION doc/kel900-mqtt RENAME lab.conf COMPONENT tools)
    install(DIRECTORY ${kel900_mqtt_licences} DESTINATION doc/kel900-mqtt/licences COMPONENT tools)
  endif()
  list(APPEND kel900_components tools)
endif()

if(NOT PROJECT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
  return()  # inside another project: its packaging, not ours
endif()

if(NOT WIN32)
  # Debian's changelog, one entry for this version, in each package's doc folder.
  string(TIMESTAMP kel900_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${PROJECT_BINARY_DIR}/changelog.Debian
"kel900 (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- The kel900 developers <maintainers@kel900.invalid>  ${kel900_changelog_date}
")
  set(kel900_doc_runtime libkel900-${KEL900_SOVERSION})
  set(kel900_doc_development libkel900-dev)
  set(kel900_doc_tools kel900-tools)
  set(kel900_doc_mqtt kel900-mqtt)
  foreach(component IN LISTS kel900_components)
    kel900_install_gzipped(${PROJECT_BINARY_DIR}/changelog.Debian
                           ${CMAKE_INSTALL_DATADIR}/doc/${kel900_doc_${component}} changelog ${component})
  endforeach()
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
The shared library libkel900.so.${KEL900_SOVERSION}: 44 C functions that drive a
KEL900-X controller on a serial port: its command channel, port A, the ADC,
KELNET modules and up to four stepper motors.")
  # ldconfig by trigger and no maintainer scripts, as debhelper makes library packages. CPack writes
  # postinst and postrm calling ldconfig unless the control files name them; it skips the named
  # files that do not exist, so naming two that never do leaves the package without either.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/triggers
      ${PROJECT_BINARY_DIR}/no-maintainer-scripts/postinst ${PROJECT_BINARY_DIR}/no-maintainer-scripts/postrm)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Every package's binaries stripped, their debug information in -dbgsym packages.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkel900-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkel900-${KEL900_SOVERSION} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Host library for the KEL900-X controller: development files
The header kel900.h, the CMake package (find_package(kel900) gives
kel900::kel900) and kel900.pc for pkg-config.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kel900-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkel900-${KEL900_SOVERSION} (= ${PROJECT_VERSION})")
  set(kel900_panel_text "")
  if(TARGET kel900-panel)
    set(kel900_panel_text "\nkel900-panel is a control panel for the controller in the browser.")
  endif()
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Command-line tools and simulator for the KEL900-X controller
kelctl sends commands to a KEL900-X through the kel900 library, one-shot or
from an interactive console; kel900-sim serves a simulated controller on a
pseudo-terminal.${kel900_panel_text}")
  set(CPACK_DEBIAN_MQTT_PACKAGE_NAME kel900-mqtt)
  set(CPACK_DEBIAN_MQTT_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_MQTT_PACKAGE_DEPENDS "libkel900-${KEL900_SOVERSION} (= ${PROJECT_VERSION}), adduser")
  # postinst makes the service's user; no postrm: Debian leaves system users in place.
  set(CPACK_DEBIAN_MQTT_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/mqtt/postinst)
  set(CPACK_DEBIAN_MQTT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_MQTT_DESCRIPTION "MQTT gateway for the KEL900-X controller
kel900-mqtt puts a KEL900-X on an MQTT 5 broker: port A, the analog inputs,
KELNET and the motors as request topics, its state as retained topics, and
Home Assistant discovery. A systemd template unit runs one gateway per
configuration file as its own user.")
endif()
include(CPack)
