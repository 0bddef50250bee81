# SPDX-License-Identifier: MIT
# cmake -DNM=nm -DDLLTOOL=dlltool -DDEF=kel900.def -DDLL_NAME=kel900.dll -DIMPORT_LIBRARY=kel900.dll.a
#       -DOBJECTS="a.obj;b.obj" -P kel900_import_library.cmake
# The 32-bit DLL exports its __stdcall functions undecorated (PortOpen), while 32-bit callers
# reference them decorated (_PortOpen@4); the linker's import library only knows the undecorated
# names. This rewrites it with dlltool from the .def names and the byte counts the objects define,
# so that a C program links against kel900.dll.a as against any Windows DLL.
include(${CMAKE_CURRENT_LIST_DIR}/kel900_exports.cmake)
kel900_read_exports(${DEF} names ordinals)
execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
set(def_text "LIBRARY ${DLL_NAME}\nEXPORTS\n")
foreach(name ordinal IN ZIP_LISTS names ordinals)
  if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "no __stdcall definition _${name}@N in the objects")
  endif()
  string(APPEND def_text "    ${name}@${CMAKE_MATCH_1} @${ordinal}\n")
endforeach()
get_filename_component(work ${IMPORT_LIBRARY} DIRECTORY)
file(WRITE ${work}/kel900_stdcall.def "${def_text}")
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${work}/kel900_stdcall.def --dllname ${DLL_NAME}
                        --output-lib ${IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
