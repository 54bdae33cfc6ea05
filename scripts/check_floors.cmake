# The floors of src/ and the crossings between them: the record of which folder may include
# which, checked against every #include "..." of every file under src/.
#
#   cmake -DSOURCE_DIR=<checkout> -P scripts/check_floors.cmake
#
# A file may include its own folder, the folders its floor stands on (below), include/ (the
# exported header "tarvi.h") and system headers (<...>). Any other quoted include fails the
# check unless it is a listed crossing, or the including file is part of the roof.

cmake_minimum_required(VERSION 3.25)

# Each folder and the folders it stands on, the ground first. Among the later subsystems a
# folder stands only on those it builds on.
set(FLOOR_platform      "")
set(FLOOR_frame         "platform")
set(FLOOR_access        "frame;platform")
set(FLOOR_nvram         "access;frame;platform")
set(FLOOR_inventory     "nvram;access;frame;platform")
set(FLOOR_config        "inventory;nvram;access;frame;platform")
set(FLOOR_multifunction "inventory;nvram;access;frame;platform")
set(FLOOR_runtime       "config;inventory;nvram;access;frame;platform")
set(FLOOR_diag          "config;inventory;nvram;access;frame;platform")
set(FLOOR_offload       "runtime;diag;multifunction;config;inventory;nvram;access;frame;platform")
set(FOLDERS platform frame access nvram inventory config multifunction runtime diag offload)

# The roof: the one place that calls every subsystem. It lives in frame/ in files of its own.
set(ROOF
  "src/frame/lifecycle.cpp"      # initialise, refresh and uninitialise the library
  "src/frame/registry_build.cpp" # build and free the registry from every subsystem
)

# Crossings: a lower folder calling a higher one where the system itself has it so, through one
# small header owned by the higher folder. Each entry: "<from folder>|<header>|<why>".
set(CROSSINGS
  "inventory|offload/child_state.h|the inventory API reports whether the offload children it lists are bound or online, and refreshes an FCoE child's name from its host"
  "inventory|multifunction/family_routines.h|the inventory API and the driver data of a record ask families 4 and 5 for their permanent address, port and driver information"
  "nvram|multifunction/family_routines.h|the firmware API hands families 4 and 5 their own PHY firmware download"
  "config|multifunction/family_routines.h|the boot-agent, iSCSI boot and VPD functions hand families 4 and 5 their own NVRAM layouts"
  "config|diag/driver_cycle.h|a change of the management firmware's enable state on a part without a management processor restarts the driver as the diagnostics suspend and resume it"
)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
list(SORT sources)

set(failures 0)
set(checked 0)
foreach(file IN LISTS sources)
  string(REGEX MATCH "^src/([^/]+)/" _ "${file}")
  set(from "${CMAKE_MATCH_1}")
  if(NOT from IN_LIST FOLDERS)
    message(SEND_ERROR "${file}: src/${from}/ is not a floor of the table")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  list(FIND ROOF "${file}" roof_index)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" path "${line}")
    math(EXPR checked "${checked} + 1")
    if(path STREQUAL "tarvi.h" OR NOT roof_index EQUAL -1)
      continue()
    endif()
    string(REGEX MATCH "^([^/]+)/" _ "${path}")
    set(to "${CMAKE_MATCH_1}")
    if(to STREQUAL "" OR NOT to IN_LIST FOLDERS)
      message(SEND_ERROR "${file}: \"${path}\" names no folder of src/")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    if(to STREQUAL from OR to IN_LIST FLOOR_${from})
      continue()
    endif()
    set(crossing FALSE)
    foreach(entry IN LISTS CROSSINGS)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 c_from)
      list(GET fields 1 c_header)
      if(c_from STREQUAL from AND c_header STREQUAL path)
        set(crossing TRUE)
      endif()
    endforeach()
    if(NOT crossing)
      message(SEND_ERROR "${file}: includes \"${path}\": ${from}/ does not stand on ${to}/, "
                         "and this is no listed crossing")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the floors")
endif()
list(LENGTH sources file_count)
message(STATUS "floors hold: ${checked} includes in ${file_count} files")
