# The journeys a new user makes, played in the real window (WebKitGTK under Xvfb, the real
# program over a fresh data folder) by window_runner with the in-page driver of driver.js.
if(TIDEWELL_DESKTOP)
  add_executable(window_runner ${CMAKE_CURRENT_LIST_DIR}/window_runner.cpp)
  target_include_directories(window_runner PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(window_runner PRIVATE tidewell_desktop tidewell_page tidewell_test_host_support)
  set(journey_dir ${CMAKE_CURRENT_LIST_DIR})
  set(session ${CMAKE_CURRENT_LIST_DIR}/../desktop/run-in-session.sh)
  add_test(NAME journey_window_first_run
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-window-journey.sh $<TARGET_FILE:window_runner>
                   ${journey_dir}/first_run.js)
  set_tests_properties(journey_window_first_run PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} RESOURCE_LOCK tidewell_x_display)
  # Journeys against the loopback mail peers, in this order over one data folder; the last one is
  # a later launch that finds what the others left.
  include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)
  add_test(NAME journey_window_imap
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-mail-journey.sh $<TARGET_FILE:window_runner>
                   ${journey_dir}/imap_account.js ${journey_dir}/reply.js ${journey_dir}/attachment.js
                   ${journey_dir}/delete_forever.js ${journey_dir}/restart.js)
  set_tests_properties(journey_window_imap PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED tidewell_peer_mail
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;${TIDEWELL_PEERS_ENV}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} RESOURCE_LOCK tidewell_x_display)
  # The keyboard as a new user types it (xdotool into the program's own window): the server's
  # mailboxes are unchanged after each try.
  add_test(NAME journey_window_keys
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/keys_window.sh $<TARGET_FILE:tidewell>)
  set_tests_properties(journey_window_keys PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED tidewell_peer_mail
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;${TIDEWELL_PEERS_ENV}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} RESOURCE_LOCK tidewell_x_display)
  # Google and Microsoft sign-ins against fake identity providers and mail APIs on the HTTPS peer.
  foreach(provider google microsoft)
    add_test(NAME journey_window_signin_${provider}
             COMMAND bash ${journey_dir}/signin_journey.sh window $<TARGET_FILE:window_runner> ${provider})
    set_tests_properties(journey_window_signin_${provider} PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED tidewell_peer_https
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;${TIDEWELL_PEERS_ENV}"
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR} RESOURCE_LOCK tidewell_x_display)
  endforeach()
endif()

# The same journeys in headless Chromium through the loopback test host started as the program
# starts (playwright-core from tests/host/browser). One journey, or several played in order over
# one data folder, per test; PEERS runs them against the loopback mail peers.
if(TIDEWELL_DESKTOP)
  function(tidewell_chromium_journey name)
    cmake_parse_arguments(PARSE_ARGV 1 journey "PEERS" "" "")
    list(TRANSFORM journey_UNPARSED_ARGUMENTS PREPEND ${journey_dir}/ OUTPUT_VARIABLE files)
    add_test(NAME ${name} COMMAND bash ${journey_dir}/run-chromium-journeys.sh $<TARGET_FILE:tidewell_test_host> ${files})
    set(fixtures test_host_browser_npm)
    set(environment "ASAN_OPTIONS=detect_leaks=0")
    if(journey_PEERS)
      list(APPEND fixtures tidewell_peer_mail)
      string(APPEND environment ";${TIDEWELL_PEERS_ENV}")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 400 FIXTURES_REQUIRED "${fixtures}" ENVIRONMENT "${environment}"
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endfunction()
  tidewell_chromium_journey(journey_chromium_first_run first_run.js)
  tidewell_chromium_journey(journey_chromium_imap PEERS imap_account.js reply.js attachment.js delete_forever.js restart.js)
  # The sign-ins and their restart, with the host pointed at the fake providers and the scripted
  # browser given what the host records as opened (signin_journey.sh).
  foreach(provider google microsoft)
    add_test(NAME journey_chromium_signin_${provider}
             COMMAND bash ${journey_dir}/signin_journey.sh chromium $<TARGET_FILE:tidewell_test_host> ${provider})
    set_tests_properties(journey_chromium_signin_${provider} PROPERTIES TIMEOUT 600
                         FIXTURES_REQUIRED "test_host_browser_npm;tidewell_peer_https"
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;${TIDEWELL_PEERS_ENV}"
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()
endif()
