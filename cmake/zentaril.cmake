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

# The folder of an area under the source tree.
function(zentaril_area_dir area out)
  if(area STREQUAL "core")
    set(${out} src/core PARENT_SCOPE)
  elseif(area STREQUAL "platform" OR area STREQUAL "api" OR area STREQUAL "run")
    set(${out} src/${area} PARENT_SCOPE)
  else()
    set(${out} src/core/${area} PARENT_SCOPE)
  endif()
endfunction()

# One row of the table: the library zentaril_<area> from the area's .cpp
# files (the folder's own for "core", its whole tree otherwise), linking the
# areas it uses and the outside libraries it names.
function(zentaril_area area)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;LIBS")
  zentaril_area_dir(${area} dir)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
    message(FATAL_ERROR "The table of areas (cmake/areas.cmake) names the area '${area}', "
                        "but its folder ${dir}/ is not there.")
  endif()
  if(area STREQUAL "core")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  endif()
  set(target zentaril_${area})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    # A folder of headers only.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${target} ${scope} zentaril_common ${arg_LIBS})
  foreach(used ${arg_USES})
    target_link_libraries(${target} ${scope} zentaril_${used})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZENTARIL_AREAS ${area})
  set_property(GLOBAL PROPERTY ZENTARIL_USES_${area} ${arg_USES})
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
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/core/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      get_filename_component(name ${entry} NAME)
      if(NOT name IN_LIST areas)
        message(FATAL_ERROR "The area folder src/core/${name}/ has no row in the table of areas "
                            "(cmake/areas.cmake): add zentaril_area(${name} USES <the areas it "
                            "includes>) above the areas that use it.")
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
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock zentaril_${area})
    get_property(extra GLOBAL PROPERTY ZENTARIL_TEST_USES_${suffix})
    foreach(used ${extra})
      target_link_libraries(${target} PRIVATE zentaril_${used})
    endforeach()
    target_compile_definitions(${target} PRIVATE
      ZENTARIL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ZENTARIL_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # One CTest entry for each test program: its tests share one process, so
    # tables built once a process are built once here too.
    add_test(NAME ${suffix} COMMAND ${target} --gtest_brief=1)
  endforeach()
endfunction()

function(zentaril_bench root)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/*.cpp)
  if(sources)
    add_executable(zentaril_bench ${sources})
    target_link_libraries(zentaril_bench PRIVATE benchmark::benchmark benchmark::benchmark_main
                          zentaril_api)
    # The benchmarks set documents up through the tests' door into them.
    target_include_directories(zentaril_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(zentaril_bench PRIVATE ZENTARIL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
