# Fails the build when a source file includes a header of a room it may not
# use, by the table in rooms.cmake (see docs/architecture.md); the link checks
# of CMakeLists.txt hold the calls to the same table.
# Run as a script: cmake -DSOURCE_DIR=... -P check_rooms.cmake
cmake_minimum_required(VERSION 3.25)  # run as a script, it sets its own policies
include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)

set(faults "")
# A folder under src/ that the table does not name would escape both checks.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(folder ${folders})
  if(IS_DIRECTORY ${SOURCE_DIR}/src/${folder} AND NOT folder IN_LIST HE_ROOMS)
    string(APPEND faults "\n  src/${folder}: a room not in cmake/rooms.cmake")
  endif()
endforeach()
foreach(room ${HE_ROOMS})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/src/${room}/*.h ${SOURCE_DIR}/src/${room}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include [\"<]")
    foreach(line ${includes})
      if(line MATCHES "^#include \"([a-z_]+)/")
        list(FIND allowed_${room} ${CMAKE_MATCH_1} found)
        if(found EQUAL -1)
          string(APPEND faults "\n  ${source}: ${line} (room ${room} may not use ${CMAKE_MATCH_1})")
        endif()
      endif()
      # Only the terminal room talks to the terminal device.
      if(NOT room STREQUAL "terminal" AND line MATCHES "^#include <termios.h>")
        string(APPEND faults "\n  ${source}: ${line} (only the terminal room uses termios)")
      endif()
      # Keys reach the rest of the program as KeyEvents, never as decoder state.
      if(NOT room STREQUAL "terminal" AND line MATCHES "^#include \"terminal/key_decoder.h\"")
        string(APPEND faults "\n  ${source}: ${line} (only the terminal room uses the key decoder)")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "the room rules are broken (cmake/rooms.cmake):${faults}")
endif()
