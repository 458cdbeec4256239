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
  cmake_language(EVAL CODE "cmake_language(DEFER CALL inkslate_unity_groups [[${target}]] 8)")
endfunction()

# inkslate_folder_definitions(<source>...): defines INKSLATE_SOURCE_DIR and INKSLATE_BINARY_DIR
# (the checkout's and the build's folders) for the given sources that use them, and only for
# those: a folder on every file's command line would keep a checkout elsewhere from reusing the
# compiler cache for any of them.
function(inkslate_folder_definitions)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} uses REGEX "INKSLATE_(SOURCE|BINARY)_DIR" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
        INKSLATE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" INKSLATE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    endif()
  endforeach()
endfunction()

# inkslate_unity_groups(<target> <size>): compiles the target's files up to <size> at a time,
# so that the headers are parsed, and the templates the files share instantiated and optimised,
# once per group instead of once per file. Two files that define the same name at file scope (a
# helper, a type, a constant) never share a group, so that no file's call can reach another
# file's helper. A using-directive reaches into the files after it, so files share a group only
# when they carry the same directives, in their text or in the test headers they include: then
# each file sees what it would see alone. A file that defines a macro or has Qt's meta-object
# code, or one with definitions of its own, compiles alone. A group is a generated file that
# includes its members by their path from the repository root, so that checkouts in other folders
# share its compiler cache entries.
# Runs once the calling folder is read, on the target's final sources.
function(inkslate_unity_groups target size)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(groups 0)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(defines ${source} COMPILE_DEFINITIONS)
    get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
    file(STRINGS ${source} macros REGEX "^#[ \t]*define|Q_OBJECT|Q_GADGET|\\.moc\"")
    if(defines OR alone OR macros OR NOT source MATCHES "^${PROJECT_SOURCE_DIR}/")
      continue()
    endif()
    # Names defined at the start of a line: types, aliases, functions and constants.
    file(STRINGS ${source} lines REGEX
      "^(struct|class|enum|union|using|typedef|template|constexpr|const|static|inline|auto|[A-Za-z_][A-Za-z0-9_:<>,]*[ *&]+[A-Za-z_])")
    # Using-declarations may repeat, and so may an alias with the same meaning: such a
    # declaration conflicts only with another of the same name that reads otherwise.
    set(names)
    set(aliases)
    foreach(line IN LISTS lines)
      string(REPLACE ";" "" line "${line}")
      if(line MATCHES "^using namespace")
        continue()
      endif()
      # A member defined outside its class (`T Class::name(`) names nothing at file scope.
      if(line MATCHES "^(TEST|TYPED_TEST|INSTANTIATE|namespace|return)"
         OR line MATCHES "^using +[A-Za-z0-9_:]+::"
         OR line MATCHES "^[^(=]*::~?[A-Za-z_][A-Za-z0-9_]* *\\(")
        continue()
      endif()
      if(line MATCHES "^(using|typedef) ")
        list(APPEND aliases "${line}")
      elseif(line MATCHES "^(struct|class|enum class|enum struct|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND names ${CMAKE_MATCH_2})
      elseif(line MATCHES "([A-Za-z_][A-Za-z0-9_]*) *([(={[]|$)")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
    # The file's using-directives, and the test headers it includes (through each other too)
    # that hold one.
    file(STRINGS ${source} directive_lines REGEX "^[ \t]*using namespace")
    set(directives)
    foreach(line IN LISTS directive_lines)
      string(STRIP "${line}" line)
      string(REPLACE ";" "" line "${line}")
      list(APPEND directives "${line}")
    endforeach()
    file(STRINGS ${source} queue REGEX "^#include \"tests/")
    set(seen)
    while(queue)
      list(POP_FRONT queue include)
      string(REGEX MATCH "tests/[^\"]+" header "${include}")
      if(header IN_LIST seen OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
        continue()
      endif()
      list(APPEND seen ${header})
      file(STRINGS ${PROJECT_SOURCE_DIR}/${header} header_directives REGEX "^ *using namespace")
      if(header_directives)
        list(APPEND directives ${header})
      endif()
      file(STRINGS ${PROJECT_SOURCE_DIR}/${header} more REGEX "^#include \"tests/")
      list(APPEND queue ${more})
    endwhile()
    list(SORT directives)
    list(REMOVE_DUPLICATES directives)
    string(JOIN "|" directives ${directives})
    # The first group with room and none of the file's names.
    set(group 0)
    while(group LESS groups)
      set(fits FALSE)
      if(count_${group} LESS size AND directives_${group} STREQUAL directives)
        set(fits TRUE)
        foreach(name IN LISTS names)
          if(name IN_LIST names_${group})
            set(fits FALSE)
            break()
          endif()
        endforeach()
        foreach(alias IN LISTS aliases)
          string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]* *=" alias_name "${alias}")
          if(NOT alias IN_LIST aliases_${group})
            foreach(other IN LISTS aliases_${group})
              string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]* *=" other_name "${other}")
              if(alias_name STREQUAL other_name OR NOT alias_name)
                set(fits FALSE)
              endif()
            endforeach()
          endif()
        endforeach()
      endif()
      if(fits)
        break()
      endif()
      math(EXPR group "${group} + 1")
    endwhile()
    if(group EQUAL groups)
      math(EXPR groups "${groups} + 1")
      set(count_${group} 0)
      set(directives_${group} "${directives}")
      set(names_${group})
      set(aliases_${group})
    endif()
    math(EXPR count_${group} "${count_${group}} + 1")
    list(APPEND names_${group} ${names})
    list(APPEND aliases_${group} ${aliases})
    list(APPEND members_${group} ${source})
  endforeach()
  set(group 0)
  while(group LESS groups)
    if(count_${group} GREATER 1)
      set(content "// Generated: files compiled as one unit.\n")
      # Under a group's using-directives a header would read otherwise than the file that
      # includes it expects, so every member's headers come first, before any directive.
      if(directives_${group})
        set(headers)
        foreach(member IN LISTS members_${group})
          file(STRINGS ${member} member_headers REGEX "^#include ")
          list(APPEND headers ${member_headers})
        endforeach()
        list(REMOVE_DUPLICATES headers)
        foreach(header IN LISTS headers)
          string(APPEND content "${header}\n")
        endforeach()
      endif()
      foreach(member IN LISTS members_${group})
        cmake_path(RELATIVE_PATH member BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
        string(APPEND content "#include \"${member}\"\n")
      endforeach()
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_units/unit_${group}.cpp)
      # Written only when it changes, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      target_sources(${target} PRIVATE ${unit})
      # A fixture in a file's unnamed namespace is the unit's own: nothing to warn about.
      set_property(SOURCE ${unit} APPEND PROPERTY COMPILE_OPTIONS
        $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
      set_source_files_properties(${members_${group}} PROPERTIES HEADER_FILE_ONLY ON)
    endif()
    math(EXPR group "${group} + 1")
  endwhile()
endfunction()

# inkslate_test(<target> <label> [DEPS ...]): one GoogleTest binary from every .cpp in the
# calling folder and its feature subfolders, registered with ctest under the given label.
function(inkslate_test target label)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(render|fuzz)/")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  inkslate_folder_definitions(${sources})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL inkslate_unity_groups [[${target}]] 4)")
  gtest_discover_tests(${target} PROPERTIES LABELS ${label} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()
