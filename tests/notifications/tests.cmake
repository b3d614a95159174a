# New-mail notifications through the window's facilities to a stand-in notification daemon
# (python3-dbusmock) on a private D-Bus session and X server.
if(TIDEWELL_DESKTOP)
  add_executable(tidewell_notification_tests ${CMAKE_CURRENT_LIST_DIR}/notification_tests.cpp)
  target_include_directories(tidewell_notification_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_notification_tests PRIVATE tidewell_desktop GTest::gtest GTest::gtest_main)
  add_test(NAME desktop_new_mail_notifications
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../desktop/run-in-session.sh
                   bash ${CMAKE_CURRENT_LIST_DIR}/with-notification-daemon.sh
                   $<TARGET_FILE:tidewell_notification_tests>)
  # GTK keeps process-lifetime allocations that the leak checker would report; one X server
  # at a time (see tests/desktop).
  set_tests_properties(desktop_new_mail_notifications PROPERTIES TIMEOUT 120 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                       RESOURCE_LOCK tidewell_x_display)
endif()
