# Account lifecycle against a real store and the credential store on libsecret's file backend
# (each test process picks its own keyring file).
add_executable(tidewell_lifecycle_tests ${CMAKE_CURRENT_LIST_DIR}/lifecycle/lifecycle.cpp ${tidewell_private_keyring_main})
target_link_libraries(tidewell_lifecycle_tests PRIVATE tidewell_core GTest::gtest)
target_include_directories(tidewell_lifecycle_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
tidewell_add_gtests(tidewell_lifecycle_tests SHARDS 2 PROPERTIES TIMEOUT 360)

# Sending and conversation actions through the IMAP/SMTP provider, against the Dovecot and SMTP
# peers (see tests/servers).
include(${CMAKE_CURRENT_LIST_DIR}/../servers/tests.cmake)
add_executable(tidewell_mail_actions_peer_tests ${CMAKE_CURRENT_LIST_DIR}/actions_peer/send_and_archive_peer.cpp)
target_include_directories(tidewell_mail_actions_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_mail_actions_peer_tests PRIVATE tidewell_core tidewell_test_peers SQLite::SQLite3
                      GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_mail_actions_peer_tests SHARDS 2 PROPERTIES TIMEOUT 540
  FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")

# Account sync against the Dovecot peer.
add_executable(tidewell_sync_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/sync_peer.cpp)
target_include_directories(tidewell_sync_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_sync_peer_tests PRIVATE tidewell_core tidewell_test_peers SQLite::SQLite3 GTest::gtest
                      GTest::gtest_main)
tidewell_add_gtests(tidewell_sync_peer_tests SHARDS 2 PROPERTIES TIMEOUT 540
  FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")

# A stored Gmail account against the HTTPS peer, its secrets on the file backend.
add_executable(tidewell_stored_oauth_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/stored_oauth_peer.cpp
  ${tidewell_private_keyring_main})
target_include_directories(tidewell_stored_oauth_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_stored_oauth_peer_tests PRIVATE tidewell_core tidewell_test_peers GTest::gtest)
tidewell_add_gtests(tidewell_stored_oauth_peer_tests PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")

# Mail removed on the server, for a Gmail and an Outlook account against the HTTPS peer.
add_executable(tidewell_removed_mail_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/removed_mail_peer.cpp)
target_include_directories(tidewell_removed_mail_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_removed_mail_peer_tests PRIVATE tidewell_core tidewell_test_peers GTest::gtest
                      GTest::gtest_main)
tidewell_add_gtests(tidewell_removed_mail_peer_tests PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")

# The kept copy of a sent reply, for an IMAP account against the Dovecot and SMTP peers and for a
# Gmail and an Outlook account against the HTTPS peer.
add_executable(tidewell_kept_copy_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/kept_copy_peer.cpp)
target_include_directories(tidewell_kept_copy_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_kept_copy_peer_tests PRIVATE tidewell_core tidewell_test_peers SQLite::SQLite3
                      GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_kept_copy_peer_tests PROPERTIES TIMEOUT 360 ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
set_tests_properties(tidewell_kept_copy_peer_tests PROPERTIES FIXTURES_REQUIRED "tidewell_peer_mail;tidewell_peer_https")

# A conversation action and its Undo for a Gmail and an Outlook account against the HTTPS peer.
add_executable(tidewell_undo_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/undo_peer.cpp)
target_include_directories(tidewell_undo_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_undo_peer_tests PRIVATE tidewell_core tidewell_test_peers GTest::gtest
                      GTest::gtest_main)
tidewell_add_gtests(tidewell_undo_peer_tests PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")

# Random sequences of conversation actions, their Undo and failures put on their requests, for a
# Gmail and an Outlook account against the HTTPS peer, checked after every step against a model
# of the mailbox made from the requests the peer recorded (TIDEWELL_ACTION_MODEL_SEQUENCES, _STEPS
# and _SEED make a longer run), and of sends whose
# copy the server files in Sent a few steps later, with syncs and actions on the kept copies
# between them (TIDEWELL_SENT_MODEL_SEQUENCES, _STEPS and _SEED).
add_executable(tidewell_action_model_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/action_model_peer.cpp)
target_include_directories(tidewell_action_model_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tidewell_action_model_peer_tests PRIVATE tidewell_core tidewell_test_peers SQLite::SQLite3
                      GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_action_model_peer_tests PROPERTIES TIMEOUT 360
  FIXTURES_REQUIRED tidewell_peer_https ENVIRONMENT "${TIDEWELL_PEERS_ENV}")

# Random sequences of server changes, user actions and syncs against the Dovecot peer, checked
# after every sync by an IMAP observer of the test's own (TIDEWELL_SYNC_MODEL_SEQUENCES, _STEPS and
# _SEED make a longer run).
add_executable(tidewell_sync_model_peer_tests ${CMAKE_CURRENT_LIST_DIR}/peer/sync_model_peer.cpp)
target_include_directories(tidewell_sync_model_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(tidewell_sync_model_peer_tests PRIVATE
                           TIDEWELL_MODEL_OBSERVER="${CMAKE_CURRENT_LIST_DIR}/peer/imap_observer.py")
target_link_libraries(tidewell_sync_model_peer_tests PRIVATE tidewell_core tidewell_test_peers SQLite::SQLite3
                      GTest::gtest GTest::gtest_main)
tidewell_add_gtests(tidewell_sync_model_peer_tests PROPERTIES TIMEOUT 540
  FIXTURES_REQUIRED tidewell_peer_mail ENVIRONMENT "${TIDEWELL_PEERS_ENV}")
