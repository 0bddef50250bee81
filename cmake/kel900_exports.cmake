# SPDX-License-Identifier: MIT
# Reads the one export list: every "    Name  @Ordinal" line of src/api/kel900.def, in order (the 44
# functions of kel900.h at their fixed ordinals). Used by the build (the Linux version script), the
# Win32 test program and the ABI check script.
function(kel900_read_exports def names_var ordinals_var)
  file(STRINGS ${def} lines REGEX "^[ \t]+[A-Za-z0-9_]+[ \t]+@[0-9]+")
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[ \t]+([A-Za-z0-9_]+)[ \t]+@([0-9]+)" matched "${line}")
    list(APPEND names ${CMAKE_MATCH_1})
    list(APPEND ordinals ${CMAKE_MATCH_2})
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${ordinals_var} ${ordinals} PARENT_SCOPE)
endfunction()

# The exports by name alone (the context API): every "    Name" line of the .def without an ordinal.
function(kel900_read_named_exports def names_var)
  file(STRINGS ${def} lines REGEX "^[ \t]+[A-Za-z0-9_]+[ \t]*$")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    list(APPEND names ${name})
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
endfunction()
