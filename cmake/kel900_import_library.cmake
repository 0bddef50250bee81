# SPDX-License-Identifier: MIT
# cmake -DMACHINE=i386|i386:x86-64 -DDEF=kel900.def -DDLL_NAME=kel900.dll
#       [-DNM=nm -DDLLTOOL=dlltool -DIMPORT_LIBRARY=kel900.dll.a -DOBJECTS="a.obj;b.obj"]
#       [-DLLVM_DLLTOOL=llvm-dlltool -DMSVC_IMPORT_LIBRARY=kel900.lib] -P kel900_import_library.cmake
# The 32-bit DLL exports its __stdcall functions undecorated (PortOpen), while 32-bit callers
# reference them decorated (_PortOpen@4); the linker's import library only knows the undecorated
# names. With DLLTOOL this rewrites mingw's import library from the .def names and the byte counts
# the objects define, so that a C program links against kel900.dll.a as against any Windows DLL.
# With LLVM_DLLTOOL it also writes kel900.lib, the import library MSVC's linker takes, from the
# same decorated names (its --kill-at binds each _Name@N to the undecorated export); for x86_64,
# where nothing is decorated, from the .def as it is.
include(${CMAKE_CURRENT_LIST_DIR}/kel900_exports.cmake)
kel900_read_exports(${DEF} names ordinals)
kel900_read_named_exports(${DEF} named)
set(def_text "LIBRARY ${DLL_NAME}\nEXPORTS\n")
if(MACHINE STREQUAL "i386")
  execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  foreach(name ordinal IN ZIP_LISTS names ordinals)
    if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
      message(FATAL_ERROR "no __stdcall definition _${name}@N in the objects")
    endif()
    string(APPEND def_text "    ${name}@${CMAKE_MATCH_1} @${ordinal}\n")
  endforeach()
  # The context API is imported by name alone.
  foreach(name IN LISTS named)
    if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
      message(FATAL_ERROR "no __stdcall definition _${name}@N in the objects")
    endif()
    string(APPEND def_text "    ${name}@${CMAKE_MATCH_1}\n")
  endforeach()
  set(kill_at --kill-at)
else()
  foreach(name ordinal IN ZIP_LISTS names ordinals)
    string(APPEND def_text "    ${name} @${ordinal}\n")
  endforeach()
  foreach(name IN LISTS named)
    string(APPEND def_text "    ${name}\n")
  endforeach()
  set(kill_at)
endif()
if(IMPORT_LIBRARY)
  get_filename_component(work ${IMPORT_LIBRARY} DIRECTORY)
else()
  get_filename_component(work ${MSVC_IMPORT_LIBRARY} DIRECTORY)
endif()
file(WRITE ${work}/kel900_import.def "${def_text}")
if(IMPORT_LIBRARY)
  execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${work}/kel900_import.def --dllname ${DLL_NAME}
                          --output-lib ${IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
endif()
if(MSVC_IMPORT_LIBRARY)
  execute_process(COMMAND ${LLVM_DLLTOOL} -m ${MACHINE} ${kill_at} -d ${work}/kel900_import.def -D ${DLL_NAME}
                          -l ${MSVC_IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
endif()
