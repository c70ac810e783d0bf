# Read into the project by scripts/viewer_coverage (CMAKE_PROJECT_INCLUDE):
# the sources it names in ZENTARIL_COVERAGE_SOURCES are compiled unoptimised
# with gcov's line and branch counters, each on its own (a source with
# options of its own is left out of the unity batches) and without the
# precompiled header, which is made with the tree's -O2. Everything else is
# compiled as in the release tree, so the conversions run at their speed.
# The programs export __gcov_reset and __gcov_dump, so that a library
# preloaded into the server can count the exports alone.
foreach(file IN LISTS ZENTARIL_COVERAGE_SOURCES)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} PROPERTIES
    COMPILE_OPTIONS "-O0;--coverage;-fprofile-update=atomic" SKIP_PRECOMPILE_HEADERS ON)
endforeach()
add_link_options(--coverage "LINKER:-u,__gcov_reset,-u,__gcov_dump"
                 "LINKER:--export-dynamic-symbol=__gcov_reset,--export-dynamic-symbol=__gcov_dump")
