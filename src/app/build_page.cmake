# Builds the page with Vite into OUT (run with cmake -P by the build):
# installs the packages from the lock file when they are missing or older
# than it, checks the types, then bundles.
#   cmake -DWEB=<web dir> -DOUT=<dist dir> -DSTAMP=<stamp file> -DNPM=<npm> -P build_page.cmake

set(lock ${WEB}/package-lock.json)
set(installed ${WEB}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the page's packages could not be installed (npm ci failed)")
  endif()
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
file(TOUCH ${STAMP})
