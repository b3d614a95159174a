# The IMAP client and the provider's sessions against the Dovecot peer (see tests/servers).
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)

file(GLOB TIDEWELL_IMAP_PEER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
add_executable(tidewell_imap_peer_tests ${TIDEWELL_IMAP_PEER_TESTS})
target_include_directories(tidewell_imap_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_imap_peer_tests PRIVATE tidewell_core tidewell_test_peers GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_imap_peer_tests SHARDS 2 PROPERTIES TIMEOUT 540
  FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
