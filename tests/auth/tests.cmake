# The credential store against real secret stores: libsecret's file backend (each test process
# picks its own keyring file), gnome-keyring on a private session bus, and no session bus at all.
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)

add_executable(tidewell_keyring_file_tests ${CMAKE_CURRENT_LIST_DIR}/keyring/file_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyring_sanitizer_options.cpp)
target_link_libraries(tidewell_keyring_file_tests PRIVATE tidewell_core GTest::gtest)
target_include_directories(tidewell_keyring_file_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tidewell_add_gtests(tidewell_keyring_file_tests SHARDS 2 PROPERTIES TIMEOUT 360)

add_executable(tidewell_keyring_session_tests ${CMAKE_CURRENT_LIST_DIR}/keyring/session.cpp)
target_link_libraries(tidewell_keyring_session_tests PRIVATE tidewell_core GTest::gtest GTest::gtest_main)
target_include_directories(tidewell_keyring_session_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME KeyringSecretService
  COMMAND bash ${TIDEWELL_PEERS_SCRIPTS}/keyring-session.sh
          $<TARGET_FILE:tidewell_keyring_session_tests> --gtest_filter=KeyringSecretService.*)
add_test(NAME KeyringWithoutBus
  COMMAND tidewell_keyring_session_tests --gtest_filter=KeyringWithoutBus.*)
set_tests_properties(KeyringSecretService KeyringWithoutBus PROPERTIES TIMEOUT 120)
# No bus to find: neither an address, nor a display to start one for, nor a runtime folder bus.
set_tests_properties(KeyringWithoutBus PROPERTIES ENVIRONMENT_MODIFICATION
  "DBUS_SESSION_BUS_ADDRESS=unset:;DISPLAY=unset:;WAYLAND_DISPLAY=unset:;SECRET_BACKEND=unset:;XDG_RUNTIME_DIR=set:${CMAKE_BINARY_DIR}/no-session-bus")

# The build's built-in client registrations, so that a test can tell what this build carries.
target_compile_definitions(tidewell_tests PRIVATE
  "TIDEWELL_TEST_GOOGLE_CLIENT_ID=\"${TIDEWELL_GOOGLE_CLIENT_ID}\""
  "TIDEWELL_TEST_GOOGLE_CLIENT_SECRET=\"${TIDEWELL_GOOGLE_CLIENT_SECRET}\"")

# OAuth token refresh against the scriptable HTTPS peer, secrets on the file backend.
add_executable(tidewell_oauth_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/token_refresh_peer.cpp ${tidewell_private_keyring_main})
target_link_libraries(tidewell_oauth_peer_tests PRIVATE tidewell_core tidewell_test_peers GTest::gtest)
target_include_directories(tidewell_oauth_peer_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tidewell_add_gtests(tidewell_oauth_peer_tests SHARDS 2 PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
