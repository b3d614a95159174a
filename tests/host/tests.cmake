# The loopback test host (the page and the same dispatcher over HTTP on 127.0.0.1, for browser
# tests), the seed program that fills a mail.db for them, and the command contract that runs
# both in-process and against the host. Built with the tests only; never installed.
if(TIDEWELL_DESKTOP)
  add_library(tidewell_test_host_support STATIC ${CMAKE_CURRENT_LIST_DIR}/seed.cpp
                                                ${CMAKE_CURRENT_LIST_DIR}/recording_facilities.cpp
                                                ${CMAKE_CURRENT_LIST_DIR}/oauth_services_under.cpp)
  target_include_directories(tidewell_test_host_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_test_host_support PUBLIC tidewell_commands)

  add_library(tidewell_command_contract STATIC ${CMAKE_CURRENT_LIST_DIR}/contract.cpp)
  target_link_libraries(tidewell_command_contract PUBLIC tidewell_test_host_support GTest::gtest
                        PRIVATE nlohmann_json::nlohmann_json)
  target_link_libraries(tidewell_command_tests PRIVATE tidewell_command_contract)

  add_executable(tidewell_seed ${CMAKE_CURRENT_LIST_DIR}/seed_main.cpp)
  target_link_libraries(tidewell_seed PRIVATE tidewell_test_host_support)
endif()

if(TIDEWELL_DESKTOP)
  add_executable(tidewell_test_host ${CMAKE_CURRENT_LIST_DIR}/test_host.cpp ${CMAKE_CURRENT_LIST_DIR}/fail_next.cpp)
  target_link_libraries(tidewell_test_host PRIVATE tidewell_test_host_support tidewell_page PkgConfig::LIBSOUP
                        nlohmann_json::nlohmann_json)

  add_executable(tidewell_host_tests ${CMAKE_CURRENT_LIST_DIR}/host_tests.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/host_startup_tests.cpp)
  target_include_directories(tidewell_host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_host_tests PRIVATE tidewell_command_contract SQLite::SQLite3 CURL::libcurl
                        nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  target_compile_definitions(tidewell_host_tests PRIVATE TIDEWELL_TEST_HOST="$<TARGET_FILE:tidewell_test_host>")
  add_dependencies(tidewell_host_tests tidewell_test_host)
  add_test(NAME test_host COMMAND tidewell_host_tests)
  # The host is a desktop program too: GTK and WebKit are linked in (never started) and keep
  # allocations for the process's lifetime.
  set_tests_properties(test_host PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The page in headless Chromium through the host (playwright-core from tests/host/browser).
if(TIDEWELL_DESKTOP)
  set(TIDEWELL_HOST_BROWSER ${CMAKE_CURRENT_LIST_DIR}/browser)
  add_test(NAME test_host_browser_packages
           COMMAND ${CMAKE_COMMAND} -DDIR=${TIDEWELL_HOST_BROWSER} -DLOCK=${CMAKE_BINARY_DIR}/test-host-npm.lock
                   -P ${CMAKE_CURRENT_LIST_DIR}/../sanitize/browser/npm_ci.cmake)
  set_tests_properties(test_host_browser_packages PROPERTIES FIXTURES_SETUP test_host_browser_npm TIMEOUT 300)
  add_test(NAME test_host_browser
           COMMAND node ${TIDEWELL_HOST_BROWSER}/bridge.mjs $<TARGET_FILE:tidewell_test_host> $<TARGET_FILE:tidewell_seed>)
  set_tests_properties(test_host_browser PROPERTIES FIXTURES_REQUIRED test_host_browser_npm TIMEOUT 300
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
