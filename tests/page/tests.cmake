# The page (web/): its unit tests (vitest in jsdom) and its browser tests (node's test runner
# driving Debian's Chromium through playwright-core against the built web/dist, partly through
# the loopback test host of tests/host). scripts/test.sh runs `npm ci` and builds web/dist
# before ctest.
find_program(TIDEWELL_NPM npm)
if(TIDEWELL_NPM)
  set(page_dir ${CMAKE_SOURCE_DIR}/web)
  add_test(NAME page_unit COMMAND ${TIDEWELL_NPM} run --silent test WORKING_DIRECTORY ${page_dir})
  set_tests_properties(page_unit PROPERTIES TIMEOUT 300)
  if(TIDEWELL_DESKTOP)
    # A few host tests add an account on the loopback mail server.
    include(${CMAKE_SOURCE_DIR}/tests/servers/tests.cmake)
    add_test(NAME page_browser
             COMMAND ${CMAKE_COMMAND} -E env TIDEWELL_REQUIRE_HOST=1 ${TIDEWELL_PEERS_ENV}
                     TIDEWELL_TEST_HOST=$<TARGET_FILE:tidewell_test_host> TIDEWELL_SEED=$<TARGET_FILE:tidewell_seed>
                     ${TIDEWELL_NPM} run --silent e2e
             WORKING_DIRECTORY ${page_dir})
    set_tests_properties(page_browser PROPERTIES FIXTURES_REQUIRED tidewell_peer_mail)
  else()
    add_test(NAME page_browser COMMAND ${TIDEWELL_NPM} run --silent e2e WORKING_DIRECTORY ${page_dir})
  endif()
  # Two test files at a time (web/package.json), each with a Chromium of its own: the browser
  # tests wait on the page much of the time, so a second file fills that time. The longest test
  # of the suite by far (minutes on two cores): a high cost makes ctest start it first, so the
  # other slots work through the rest meanwhile instead of waiting for it at the end. After a run
  # ctest goes by the times it measured.
  set_tests_properties(page_browser PROPERTIES COST 10000 TIMEOUT 1800 RESOURCE_LOCK tidewell_chromium
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
else()
  message(WARNING "npm not found: the page's tests are not registered")
endif()
