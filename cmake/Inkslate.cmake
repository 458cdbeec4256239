# Helpers shared by every layer's CMakeLists.txt.

# inkslate_library(<target> [RECURSE] [EXCLUDE <regex>] [DEPS ...] [PRIVATE_DEPS ...]): a static
# library from every .cpp in the calling folder (and its subfolders with RECURSE), leaving out
# paths that match EXCLUDE (a nested layer's folder). Headers are included from the repository
# root.
function(inkslate_library target)
  cmake_parse_arguments(ARG "RECURSE" "EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# inkslate_test(<target> <label> [DEPS ...]): one GoogleTest binary from every .cpp in the
# calling folder and its feature subfolders, registered with ctest under the given label.
function(inkslate_test target label)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(render|fuzz)/")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    INKSLATE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" INKSLATE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # GoogleTest's headers are parsed once per binary, not once per test file.
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  gtest_discover_tests(${target} PROPERTIES LABELS ${label} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()
