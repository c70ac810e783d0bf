# Targets are made from the files that are there: a library from every .cpp
# under its folders, a test program for each folder under tests/ that holds
# *_test.cpp files, and one benchmark program from bench/.

# The libraries a test or benchmark program links, the ones that exist.
function(zentaril_link_all target)
  foreach(lib zentaril_api zentaril_platform zentaril_core)
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()

function(zentaril_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  endif()
endfunction()

function(zentaril_tests root)
  find_package(GTest REQUIRED)
  include(GoogleTest)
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
    set(target zentaril_tests_${suffix})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock)
    zentaril_link_all(${target})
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
    target_link_libraries(zentaril_bench PRIVATE benchmark::benchmark benchmark::benchmark_main)
    # The benchmarks set documents up through the tests' door into them.
    target_include_directories(zentaril_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    zentaril_link_all(zentaril_bench)
    target_compile_definitions(zentaril_bench PRIVATE ZENTARIL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
