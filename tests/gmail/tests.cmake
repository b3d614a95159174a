# The Gmail provider against the scriptable HTTPS peer standing in for the Gmail API.
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)

add_executable(tidewell_gmail_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/gmail_peer.cpp)
target_link_libraries(tidewell_gmail_peer_tests PRIVATE tidewell_core tidewell_test_peers GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_gmail_peer_tests SHARDS 2 PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
