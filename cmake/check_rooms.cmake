# Fails the build when a folder of src/ is no room of the table in rooms.cmake
# (see docs/architecture.md): its files would escape the rooms' checks. The
# includes are checked by each compile (room_compile.sh), the calls by the
# link checks of CMakeLists.txt.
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
if(faults)
  message(FATAL_ERROR "the room rules are broken (cmake/rooms.cmake):${faults}")
endif()
