# The page's commands, called through the command table with a recording stand-in for the
# desktop: every tests/commands/*_tests.cpp goes into one binary.
if(TIDEWELL_DESKTOP)
  file(GLOB command_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_tests.cpp)
  add_executable(tidewell_command_tests ${command_test_sources})
  target_include_directories(tidewell_command_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_command_tests PRIVATE tidewell_commands SQLite::SQLite3 GTest::gtest
                        GTest::gtest_main GTest::gmock)
  target_compile_definitions(tidewell_command_tests PRIVATE TIDEWELL_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/..")
  tidewell_test_pch(tidewell_command_tests)
  # Its files name two namespaces `testing` (the library's test helpers and the harness's), which
  # only one file at a time can tell apart: no batches here (see TIDEWELL_UNITY_BUILD).
  set_target_properties(tidewell_command_tests PROPERTIES UNITY_BUILD OFF)
  tidewell_add_gtests(tidewell_command_tests SHARDS 2 PROPERTIES TIMEOUT 900)
endif()

# Random sequences of the page's actions and their Undo through the dispatcher, against the
# Dovecot peer (see tests/servers).
if(TIDEWELL_DESKTOP)
  include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)
  add_executable(tidewell_undo_model_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/undo_model_peer.cpp)
  target_include_directories(tidewell_undo_model_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                                                                    ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_undo_model_peer_tests PRIVATE tidewell_test_host_support tidewell_test_peers
                        nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  tidewell_add_gtests(tidewell_undo_model_peer_tests PROPERTIES TIMEOUT 300
    FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
endif()
