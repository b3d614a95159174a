# The Outlook provider against a fake Graph server: the scriptable HTTPS peer of tests/servers.
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)

add_executable(tidewell_outlook_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/graph_peer.cpp)
target_link_libraries(tidewell_outlook_peer_tests PRIVATE tidewell_core tidewell_test_peers
  GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_outlook_peer_tests SHARDS 2 PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
