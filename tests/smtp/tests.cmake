# The SMTP client and the provider's SMTP send against the real SMTP peer (tests/servers), which
# delivers into Dovecot.
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)

file(GLOB TIDEWELL_SMTP_PEER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*_peer.cpp)
add_executable(tidewell_smtp_peer_tests ${TIDEWELL_SMTP_PEER_SOURCES})
target_include_directories(tidewell_smtp_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_smtp_peer_tests PRIVATE tidewell_core tidewell_test_peers
  GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_smtp_peer_tests SHARDS 2 PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
