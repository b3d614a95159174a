# Network tests against real peers on loopback (see tests/servers): the HTTP client against the
# scriptable HTTPS server, the mail stream against Dovecot and the SMTP server.
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)

foreach(_suite http mail)
  add_executable(tidewell_net_${_suite}_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/${_suite}_peer.cpp)
  target_link_libraries(tidewell_net_${_suite}_peer_tests PRIVATE tidewell_core tidewell_test_peers
    GTest::gtest GTest::gtest_main)
endforeach()
tidewell_add_gtests(tidewell_net_http_peer_tests SHARDS 2 PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
tidewell_add_gtests(tidewell_net_mail_peer_tests SHARDS 2 PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
