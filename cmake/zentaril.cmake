# Targets are made from the files that are there: a library from every .cpp
# of each area (the table in areas.cmake), a test program for each folder
# under tests/ that holds *_test.cpp files, and one benchmark program from
# bench/.

# The libraries every area's code is written against.
add_library(zentaril_common INTERFACE)
target_link_libraries(zentaril_common INTERFACE
  nlohmann_json::nlohmann_json TBB::tbb fmt::fmt Threads::Threads)
target_include_directories(zentaril_common INTERFACE ${CMAKE_SOURCE_DIR}/src)

set_property(GLOBAL PROPERTY ZENTARIL_AREAS "")

# Most of a compile here is spent reading the same large headers (the
# standard library's, {fmt}, oneTBB, nlohmann/json, GoogleTest), so they are
# read from precompiled headers. A source still includes what it uses:
# without ZENTARIL_PCH every file compiles as it is written. A precompiled
# header is not free: g++ reads the whole file into every compile that uses
# it, at about half of what parsing its headers costs, so it holds only
# what most of its users include. The libraries, the programs, the
# benchmarks and the fuzz targets share one of the standard headers, {fmt}
# and oneTBB: nlohmann/json stays out of it, as about half of the library
# sources include neither it nor a header that needs it (their headers name
# nlohmann::json through <nlohmann/json_fwd.hpp>), and the json header made
# the precompiled one a fifth larger for all of them while saving those that
# parse it only a little. Every test program reads GoogleTest and most read
# nlohmann/json, so the tests' header holds both on top.
# With g++ 12 a precompiled header changes the inlining enough to raise its
# false -Warray-bounds on the copy of a string literal into a temporary
# std::string (GCC's bug 105329) in a few files, which -Werror turns into a
# failed build: those files (ZENTARIL_NO_PCH_SOURCES) compile without it.
set(ZENTARIL_PCH_HEADERS
  <algorithm> <array> <atomic> <bit> <chrono> <cmath> <cstddef> <cstdint> <cstring>
  <expected> <filesystem> <functional> <limits> <map> <memory> <mutex> <optional> <span>
  <stdexcept> <string> <string_view> <system_error> <utility> <vector>
  <fmt/format.h> <tbb/blocked_range.h> <tbb/global_control.h> <tbb/parallel_for.h>)
# No test uses GoogleMock's matchers or mocks: leaving <gmock/gmock.h> out
# makes the tests' header 12 MB smaller, which every test compile reads.
set(ZENTARIL_TEST_PCH_HEADERS ${ZENTARIL_PCH_HEADERS} <nlohmann/json.hpp> <gtest/gtest.h>)

# The target that holds a shared precompiled header: a library of one empty
# source, compiled with the flags of the targets that reuse it.
function(zentaril_pch_holder target)
  set(stub ${CMAKE_BINARY_DIR}/${target}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Only the precompiled header's holder.\n")
  endif()
  add_library(${target} STATIC ${stub})
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()

set(ZENTARIL_LIBRARY_PCH OFF)
if(ZENTARIL_PCH)
  set(ZENTARIL_LIBRARY_PCH ON)
  zentaril_pch_holder(zentaril_pch ${ZENTARIL_PCH_HEADERS})
  target_link_libraries(zentaril_pch PRIVATE zentaril_common)
endif()

set(ZENTARIL_NO_PCH_SOURCES
  src/core/export/element_data.cpp
  src/core/picture/decode_stb.cpp)

# A target's sources read the shared precompiled header of the libraries.
function(zentaril_use_pch target)
  if(ZENTARIL_LIBRARY_PCH)
    target_precompile_headers(${target} REUSE_FROM zentaril_pch)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(TRANSFORM ZENTARIL_NO_PCH_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE files)
      set_source_files_properties(${files} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endfunction()

# A target of many sources (an area's library, a folder's tests, the
# benchmarks) is compiled as unity batches: each batch reads the headers and instantiates the
# templates its files share once. scripts/unity_groups.py puts together only
# files whose file-scope names (anonymous namespaces, static functions,
# TESTs) cannot clash, so a new file or a new helper never breaks the build:
# at worst it is compiled by itself. Configuring runs again when one of the
# files changes, so that the batches follow. Each target names the most files
# one of its batches holds (ZENTARIL_UNITY_BATCH, ZENTARIL_UNITY_TEST_BATCH):
#
#   zentaril_unity(<target> <most sources in one batch>)
#
# Debian's own Python first, as the tests take it: a version manager's shim
# on the PATH (pyenv's) costs more per call than the grouping itself.
find_program(ZENTARIL_PYTHON python3 HINTS /usr/bin)
set_property(GLOBAL PROPERTY ZENTARIL_UNITY_TARGETS "")
function(zentaril_unity target size)
  if(NOT ZENTARIL_UNITY OR NOT ZENTARIL_PYTHON)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ZENTARIL_UNITY_TARGETS)
  if(NOT targets)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zentaril_unity_groups)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZENTARIL_UNITY_TARGETS ${target})
  set_property(GLOBAL PROPERTY ZENTARIL_UNITY_SIZE_${target} ${size})
endfunction()

# Groups the sources of every target that zentaril_unity named, once the top
# folder is read: one run of the script for them all, which reads its cache
# of the files' declarations once rather than once a target.
function(zentaril_unity_groups)
  get_property(targets GLOBAL PROPERTY ZENTARIL_UNITY_TARGETS)
  # The files that compile without the precompiled header stay by themselves.
  list(TRANSFORM ZENTARIL_NO_PCH_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE alone)
  set(command)
  set(all)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    list(REMOVE_ITEM sources ${alone})
    get_property(size GLOBAL PROPERTY ZENTARIL_UNITY_SIZE_${target})
    list(APPEND command --size ${size} --program ${target} ${sources})
    list(APPEND all ${sources})
  endforeach()
  execute_process(
    COMMAND ${ZENTARIL_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/unity_groups.py
            --cache ${CMAKE_BINARY_DIR}/unity_groups_cache.json ${ZENTARIL_UNITY_BATCH} ${command}
    OUTPUT_VARIABLE grouped RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "scripts/unity_groups.py failed: the sources are compiled one by one")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${grouped}")
  foreach(line ${lines})
    string(FIND "${line}" "|" bar)
    if(bar GREATER 0)
      string(SUBSTRING "${line}" 0 ${bar} group)
      math(EXPR from "${bar} + 1")
      string(SUBSTRING "${line}" ${from} -1 file)
      set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${group})
    endif()
  endforeach()
  set_target_properties(${targets} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${all} ${CMAKE_SOURCE_DIR}/scripts/unity_groups.py)
endfunction()

# The folder of an area under the source tree. A sub-area "<area>/<part>"
# is the folder src/core/<area>/<part>/.
function(zentaril_area_dir area out)
  if(area STREQUAL "core")
    set(${out} src/core PARENT_SCOPE)
  elseif(area STREQUAL "platform" OR area STREQUAL "api" OR area STREQUAL "run")
    set(${out} src/${area} PARENT_SCOPE)
  else()
    set(${out} src/core/${area} PARENT_SCOPE)
  endif()
endfunction()

# The library of an area: zentaril_<area>, a sub-area's "/" written "_";
# an app folder's is the library its row in the table registered.
function(zentaril_area_target area out)
  if(area MATCHES "^app/")
    string(REPLACE "/" "_" key ${area})
    get_property(library GLOBAL PROPERTY ZENTARIL_APP_LIBRARY_${key})
    set(${out} ${library} PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" name ${area})
    set(${out} zentaril_${name} PARENT_SCOPE)
  endif()
endfunction()

# One row of the table: the library zentaril_<area> from the .cpp files of
# the area's folder (each folder inside it is a sub-area with a row of its
# own), linking the areas it uses and the outside libraries it names.
function(zentaril_area area)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;LIBS")
  zentaril_area_dir(${area} dir)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
    message(FATAL_ERROR "The table of areas (cmake/areas.cmake) names the area '${area}', "
                        "but its folder ${dir}/ is not there.")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  zentaril_area_target(${area} target)
  if(sources)
    add_library(${target} STATIC ${sources})
    zentaril_use_pch(${target})
    if(ZENTARIL_UNITY_LIBRARIES)
      zentaril_unity(${target} ${ZENTARIL_UNITY_BATCH})
    endif()
    set(scope PUBLIC)
  else()
    # A folder of headers only.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${target} ${scope} zentaril_common ${arg_LIBS})
  foreach(used ${arg_USES})
    zentaril_area_target(${used} used_target)
    target_link_libraries(${target} ${scope} ${used_target})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZENTARIL_AREAS ${area})
  set_property(GLOBAL PROPERTY ZENTARIL_USES_${area} ${arg_USES})
endfunction()

# A row of the programs' folders under src/app/: what the folder's code may
# use (areas, and other app folders). The folder's targets are made in
# src/app/CMakeLists.txt and link what the row names by zentaril_app_link.
#
#   zentaril_app_area(app/<folder> [USES <areas or app folders>...])
function(zentaril_app_area folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder})
    message(FATAL_ERROR "The table of areas (cmake/areas.cmake) names the program folder "
                        "'${folder}', but src/${folder}/ is not there.")
  endif()
  string(REPLACE "/" "_" key ${folder})
  set_property(GLOBAL APPEND PROPERTY ZENTARIL_APP_AREAS ${folder})
  set_property(GLOBAL PROPERTY ZENTARIL_APP_USES_${key} ${arg_USES})
endfunction()

# Links a target of an app folder to what the folder's row uses; the first
# library linked so is the one the folder's tests and the folders above it
# link.
function(zentaril_app_link target folder)
  string(REPLACE "/" "_" key ${folder})
  get_property(areas GLOBAL PROPERTY ZENTARIL_APP_AREAS)
  if(NOT folder IN_LIST areas)
    message(FATAL_ERROR "The program folder src/${folder}/ has no row in the table of areas "
                        "(cmake/areas.cmake): add zentaril_app_area(${folder} USES ...).")
  endif()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    get_property(library GLOBAL PROPERTY ZENTARIL_APP_LIBRARY_${key})
    if(NOT library)
      set_property(GLOBAL PROPERTY ZENTARIL_APP_LIBRARY_${key} ${target})
    endif()
  endif()
  get_property(uses GLOBAL PROPERTY ZENTARIL_APP_USES_${key})
  foreach(used ${uses})
    zentaril_area_target(${used} used_target)
    if(NOT used_target)
      message(FATAL_ERROR "src/${folder}/ uses ${used}, whose library is not made yet: "
                          "its row and targets come before the folders that use it.")
    endif()
    target_link_libraries(${target} ${scope} ${used_target})
  endforeach()
endfunction()

# What the test program of one tests/ folder links beyond its own area.
function(zentaril_test_uses folder)
  string(REPLACE "/" "_" key ${folder})
  set_property(GLOBAL PROPERTY ZENTARIL_TEST_USES_${key} ${ARGN})
endfunction()

# Stops configuring when an area folder has no row in the table, or a row
# uses an area that has none, naming them.
function(zentaril_check_areas)
  get_property(areas GLOBAL PROPERTY ZENTARIL_AREAS)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/core/* ${CMAKE_SOURCE_DIR}/src/core/*/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR}/src/core ${entry})
      if(NOT name IN_LIST areas)
        message(FATAL_ERROR "The area folder src/core/${name}/ has no row in the table of areas "
                            "(cmake/areas.cmake): add zentaril_area(${name} USES <the areas it "
                            "includes>) above the areas that use it.")
      endif()
    endif()
  endforeach()
  get_property(app_areas GLOBAL PROPERTY ZENTARIL_APP_AREAS)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/app/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR}/src ${entry})
      if(NOT name IN_LIST app_areas)
        message(FATAL_ERROR "The program folder src/${name}/ has no row in the table of areas "
                            "(cmake/areas.cmake): add zentaril_app_area(${name} USES ...).")
      endif()
    endif()
  endforeach()
  foreach(area ${areas})
    get_property(uses GLOBAL PROPERTY ZENTARIL_USES_${area})
    foreach(used ${uses})
      if(NOT used IN_LIST areas)
        message(FATAL_ERROR "The area '${area}' uses '${used}', which has no row in the table "
                            "of areas (cmake/areas.cmake).")
      endif()
    endforeach()
  endforeach()
endfunction()

# A test program run as <shards> CTest entries, each a share of its tests.
function(zentaril_test_shards folder shards)
  string(REPLACE "/" "_" key ${folder})
  set_property(GLOBAL PROPERTY ZENTARIL_TEST_SHARDS_${key} ${shards})
endfunction()

# The area a tests/ folder tests: tests/core/<area>/, tests/core/ for the
# core's own files, tests/<area>/ for platform and api; the app's tests
# link the programs' libraries (tests/CMakeLists.txt) on top of api.
function(zentaril_test_area rel out)
  if(rel MATCHES "^core/([^/]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(rel STREQUAL "core")
    set(${out} core PARENT_SCOPE)
  elseif(rel MATCHES "^app")
    set(${out} api PARENT_SCOPE)
  elseif(rel MATCHES "^([^/]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

# What every test program (and the holder of their precompiled header, which
# must be compiled with the same flags) is built with.
function(zentaril_test_target_setup target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock zentaril_common)
  target_compile_definitions(${target} PRIVATE
    ZENTARIL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZENTARIL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The test files are mostly GoogleTest's macros and fixtures, whose
  # optimisation buys little at run time but costs a third to a half of
  # their compile; ZENTARIL_TEST_FLAGS (scripts/build sets it per tree)
  # comes after the tree's own flags, so its -O level wins for them alone.
  # The libraries under test keep the tree's flags.
  separate_arguments(test_flags UNIX_COMMAND "${ZENTARIL_TEST_FLAGS}")
  target_compile_options(${target} PRIVATE ${test_flags})
endfunction()

function(zentaril_tests root)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  get_property(areas GLOBAL PROPERTY ZENTARIL_AREAS)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${root}/*_test.cpp)
  set(dirs)
  foreach(t ${tests})
    get_filename_component(d ${t} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  if(ZENTARIL_PCH)
    zentaril_pch_holder(zentaril_test_pch ${ZENTARIL_TEST_PCH_HEADERS})
    zentaril_test_target_setup(zentaril_test_pch)
  endif()
  foreach(d ${dirs})
    file(GLOB sources CONFIGURE_DEPENDS ${d}/*.cpp)
    file(RELATIVE_PATH rel ${root} ${d})
    string(REPLACE "/" "_" suffix ${rel})
    zentaril_test_area(${rel} area)
    if(NOT area IN_LIST areas)
      message(FATAL_ERROR "The tests in tests/${rel}/ are for the area '${area}', which has no "
                          "row in the table of areas (cmake/areas.cmake).")
    endif()
    set(target zentaril_tests_${suffix})
    add_executable(${target} ${sources})
    zentaril_test_target_setup(${target})
    target_link_libraries(${target} PRIVATE zentaril_${area})
    if(ZENTARIL_PCH)
      target_precompile_headers(${target} REUSE_FROM zentaril_test_pch)
    endif()
    zentaril_unity(${target} ${ZENTARIL_UNITY_TEST_BATCH})
    get_property(extra GLOBAL PROPERTY ZENTARIL_TEST_USES_${suffix})
    foreach(used ${extra})
      zentaril_area_target(${used} used_target)
      target_link_libraries(${target} PRIVATE ${used_target})
    endforeach()
    # One CTest entry for each test program: its tests share one process, so
    # tables built once a process are built once here too. The few programs
    # that run far longer than the rest are split into shares of their
    # tests (GoogleTest's sharding: each test runs in exactly one share),
    # so that a parallel run does not end on one of them alone.
    get_property(shards GLOBAL PROPERTY ZENTARIL_TEST_SHARDS_${suffix})
    if(shards)
      math(EXPR last "${shards} - 1")
      foreach(i RANGE ${last})
        math(EXPR n "${i} + 1")
        add_test(NAME ${suffix}_${n}_of_${shards} COMMAND ${target} --gtest_brief=1)
        set_tests_properties(${suffix}_${n}_of_${shards} PROPERTIES
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      endforeach()
    else()
      add_test(NAME ${suffix} COMMAND ${target} --gtest_brief=1)
    endif()
  endforeach()
endfunction()

function(zentaril_bench root)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/*.cpp)
  if(sources)
    add_executable(zentaril_bench ${sources})
    zentaril_use_pch(zentaril_bench)
    zentaril_unity(zentaril_bench ${ZENTARIL_UNITY_BATCH})
    target_link_libraries(zentaril_bench PRIVATE benchmark::benchmark benchmark::benchmark_main
                          zentaril_api)
    # The benchmarks set documents up through the tests' door into them.
    target_include_directories(zentaril_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(zentaril_bench PRIVATE ZENTARIL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# Sets the COST of each test that this tree has from the pairs of a test's
# name and its cost in the global property ZENTARIL_TEST_COSTS.
function(zentaril_set_test_costs)
  get_property(pairs GLOBAL PROPERTY ZENTARIL_TEST_COSTS)
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} name)
    list(GET pairs ${j} cost)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
