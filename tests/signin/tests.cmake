# Signing in and adding accounts through the commands, against the fake identity providers on
# the scriptable HTTPS peer and against Dovecot, with the credential store on libsecret's file
# backend (each test process picks its own keyring file).
if(TIDEWELL_DESKTOP)
  include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)
  file(GLOB signin_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  add_executable(tidewell_signin_peer_tests ${signin_peer_sources} ${tidewell_private_keyring_main})
  target_include_directories(tidewell_signin_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_signin_peer_tests PRIVATE tidewell_commands tidewell_test_peers GTest::gtest)
  # Sign-ins need the HTTPS peer only, added accounts the mail peer only.
  tidewell_add_gtests(tidewell_signin_peer_tests FILTER "SignIn*" NAME tidewell_signin_peer_https PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED tidewell_peer_https
    ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
  tidewell_add_gtests(tidewell_signin_peer_tests FILTER "AddAccount*" NAME tidewell_signin_peer_mail PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED tidewell_peer_mail
    ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
endif()
