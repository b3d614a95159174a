# One static library per area of the mail library: src/<area>/ becomes tidewell_<area>, built from
# the .cpp files of that folder alone. Each area names the areas and libraries it uses; PUBLIC only
# where one of its headers includes them. The declared dependencies are also written to
# ${CMAKE_BINARY_DIR}/areas.txt, which the layout test compares with the includes.
#
#   tidewell_area(net AREAS mime util PUBLIC_LIBS ... PRIVATE_LIBS CURL::libcurl ...)
#
# AREAS are the areas whose headers this one includes (linked PUBLIC: a library that is linked
# into a program drags what it uses with it). Sub-folders with a CMakeLists.txt of their own
# (src/providers/gmail) are areas too, named with "_" (providers_gmail).
set(TIDEWELL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src)
get_filename_component(TIDEWELL_SOURCE_ROOT ${TIDEWELL_SOURCE_ROOT} ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/TidewellGlob.cmake)

function(tidewell_area name)
  cmake_parse_arguments(A "" "" "AREAS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  tidewell_glob(sources ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target tidewell_${name})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${TIDEWELL_SOURCE_ROOT})
  set(area_targets "")
  foreach(area ${A_AREAS})
    list(APPEND area_targets tidewell_${area})
  endforeach()
  target_link_libraries(${target} PUBLIC ${area_targets} ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  file(RELATIVE_PATH folder ${TIDEWELL_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY TIDEWELL_AREAS ${target})
  string(REPLACE ";" "," deps "${A_AREAS}")
  set_property(GLOBAL APPEND PROPERTY TIDEWELL_AREA_LINES "${folder}:${deps}")
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt; a sub-folder with sources
# but no CMakeLists.txt is an error rather than code that silently never builds.
function(tidewell_add_subareas)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      if(EXISTS ${child}/CMakeLists.txt)
        add_subdirectory(${child})
      else()
        file(GLOB stray ${child}/*.cpp)
        if(stray)
          message(FATAL_ERROR "${child} has sources but no CMakeLists.txt declaring its area")
        endif()
      endif()
    endif()
  endforeach()
endfunction()
