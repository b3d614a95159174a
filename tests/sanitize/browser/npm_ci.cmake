# Installs the browser test's npm packages when they are missing or older than the lock file
# (scripts/test.sh does the same; this covers build trees driven by ctest alone).
file(LOCK ${LOCK} GUARD PROCESS TIMEOUT 300)
set(stamp ${DIR}/node_modules/.package-lock.json)
if(EXISTS ${stamp} AND NOT ${DIR}/package-lock.json IS_NEWER_THAN ${stamp})
  return()
endif()
execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DIR} (${rc})")
endif()
