# Builds the page with Vite into OUT (run with cmake -P by the build):
# installs the packages from the lock file when they are missing or older
# than it, checks the types, then bundles.
#   cmake -DWEB=<web dir> -DOUT=<dist dir> -DSTAMP=<stamp file> -DNPM=<npm> -P build_page.cmake
#
# The built page depends only on the files of web/ (the lock file fixes the
# packages), not on the build tree, so the page a tree built is kept beside
# the installed packages under the hash of those files, and another tree
# (the sanitizers' beside the optimised one) copies it rather than checking
# the types and bundling again.

set(lock ${WEB}/package-lock.json)
set(installed ${WEB}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the page's packages could not be installed (npm ci failed)")
  endif()
endif()

# The hash of every input of the build, names and contents, this script's
# own text among them.
file(GLOB_RECURSE inputs RELATIVE ${WEB} ${WEB}/src/*)
list(APPEND inputs index.html package.json package-lock.json vite.config.ts tsconfig.json)
list(SORT inputs)
set(listing "")
foreach(f ${inputs})
  file(SHA256 ${WEB}/${f} h)
  string(APPEND listing "${f} ${h}\n")
endforeach()
file(SHA256 ${CMAKE_CURRENT_LIST_FILE} h)
string(APPEND listing "build_page.cmake ${h}\n")
string(SHA256 key "${listing}")
set(kept ${WEB}/node_modules/.cache/zentaril-page/${key})

if(EXISTS ${kept}/index.html)
  file(REMOVE_RECURSE ${OUT})
  file(COPY ${kept}/ DESTINATION ${OUT})
  file(TOUCH ${STAMP})
  return()
endif()

execute_process(COMMAND ${WEB}/node_modules/.bin/tsc --noEmit -p ${WEB} WORKING_DIRECTORY ${WEB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page's TypeScript has errors")
endif()
execute_process(COMMAND ${WEB}/node_modules/.bin/vite build --logLevel warn --outDir ${OUT} --emptyOutDir
                WORKING_DIRECTORY ${WEB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page could not be built (vite build failed)")
endif()

# Kept whole or not at all: copied to a folder of this run's own, then
# renamed into place, so that a build in another tree at the same time
# never copies half a page. The older pages kept go, so that the cache
# holds one page.
string(SHA256 tree "${OUT}")
string(SUBSTRING ${tree} 0 12 tree)
string(RANDOM LENGTH 8 tag)
set(partial ${WEB}/node_modules/.cache/zentaril-page/partial-${tree}-${tag})
file(GLOB older LIST_DIRECTORIES true ${WEB}/node_modules/.cache/zentaril-page/*)
foreach(d ${older})
  if(NOT d MATCHES "/partial-")
    file(REMOVE_RECURSE ${d})
  endif()
endforeach()
file(COPY ${OUT}/ DESTINATION ${partial})
file(RENAME ${partial} ${kept} RESULT renamed)
if(NOT renamed STREQUAL "0")
  file(REMOVE_RECURSE ${partial})
endif()
file(TOUCH ${STAMP})
