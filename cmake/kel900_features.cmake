# SPDX-License-Identifier: MIT
# The optional parts. Each is a cache variable: AUTO (the default) builds the part when what it needs
# is found and leaves it out otherwise, ON builds it and stops the configure when something is
# missing, OFF leaves it out. The configure ends with a summary: one line per part, and for each part
# left out, why.
include(FeatureSummary)

# kel900_feature(NAME "what it is" [DEFAULT]): declares the cache variable NAME (AUTO unless DEFAULT).
function(kel900_feature name description)
  set(default AUTO)
  if(ARGC GREATER 2)
    set(default ${ARGV2})
  endif()
  set(${name} ${default} CACHE STRING "${description}: AUTO (when found), ON (required) or OFF")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# kel900_feature_decide(NAME "what it is" [missing...]): sets NAME_ENABLED from NAME and the list of
# what is missing (empty: everything is there), and adds the part's line to the summary.
function(kel900_feature_decide name description)
  set(missing ${ARGN})
  string(TOUPPER "${${name}}" wanted)
  list(JOIN missing ", " missing_text)
  if(wanted STREQUAL "AUTO")
    if(missing)
      set(enabled OFF)
      set(reason "left out: needs ${missing_text}")
    else()
      set(enabled ON)
    endif()
  elseif(wanted MATCHES "^(ON|YES|TRUE|Y|1)$")
    if(missing)
      message(FATAL_ERROR "${name}=${${name}} (${description}) needs ${missing_text}. Install it (scripts/setup.sh), "
                          "or configure with -D${name}=OFF (or AUTO) to build without it.")
    endif()
    set(enabled ON)
  else()
    set(enabled OFF)
    set(reason "left out: ${name}=${${name}}")
  endif()
  set(${name}_ENABLED ${enabled} PARENT_SCOPE)
  if(enabled)
    add_feature_info(${name} ON "${description}")
  else()
    add_feature_info(${name} OFF "${description} (${reason})")
  endif()
endfunction()
