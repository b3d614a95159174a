# The real peers of the integration tests, as CTest fixtures: `ctest` starts them before the first
# test that needs them and stops them after the last. Areas include this file before they use
# the fixtures or the helper library.
#   tidewell_peer_mail   Dovecot (IMAP, IMAP over TLS, LMTP) and the SMTP server
#   tidewell_peer_https  the scriptable HTTPS server
# Test programs get TIDEWELL_PEERS_DIR (see TIDEWELL_PEERS_ENV) and read ports and the test CA there.
include_guard(GLOBAL)

set(TIDEWELL_PEERS_DIR ${CMAKE_BINARY_DIR}/peers)
set(TIDEWELL_PEERS_ENV "TIDEWELL_PEERS_DIR=${TIDEWELL_PEERS_DIR}")
set(TIDEWELL_PEERS_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})

foreach(_peer mail https)
  add_test(NAME peer_${_peer}_up COMMAND bash ${TIDEWELL_PEERS_SCRIPTS}/${_peer}-up.sh ${TIDEWELL_PEERS_DIR})
  add_test(NAME peer_${_peer}_down COMMAND bash ${TIDEWELL_PEERS_SCRIPTS}/${_peer}-down.sh ${TIDEWELL_PEERS_DIR})
  set_tests_properties(peer_${_peer}_up PROPERTIES FIXTURES_SETUP tidewell_peer_${_peer} TIMEOUT 60)
  set_tests_properties(peer_${_peer}_down PROPERTIES FIXTURES_CLEANUP tidewell_peer_${_peer} TIMEOUT 60)
endforeach()

# Helpers for test programs: ports, CA files, scripting the HTTPS peer, the SMTP server's records.
add_library(tidewell_test_peers STATIC ${TIDEWELL_PEERS_SCRIPTS}/peers.cpp)
target_include_directories(tidewell_test_peers PUBLIC ${TIDEWELL_PEERS_SCRIPTS}/..)
target_link_libraries(tidewell_test_peers PUBLIC tidewell_core PRIVATE nlohmann_json::nlohmann_json)
