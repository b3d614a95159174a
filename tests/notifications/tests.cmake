# New-mail notifications through the window's facilities to a stand-in notification daemon
# (python3-dbusmock) on a private D-Bus session and X server.
if(TIDEWELL_DESKTOP)
  add_executable(tidewell_notification_tests ${CMAKE_CURRENT_LIST_DIR}/notification_tests.cpp)
  target_include_directories(tidewell_notification_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_notification_tests PRIVATE tidewell_desktop GTest::gtest GTest::gtest_main)
  # Each on a daemon of its own: the slow daemon's test changes how its daemon answers.
  foreach(entry "desktop_new_mail_notifications=-NewMailNotificationsFromASlowDaemon.*"
                "desktop_new_mail_notifications_slow_daemon=NewMailNotificationsFromASlowDaemon.*")
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 filter)
    add_test(NAME ${name}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../desktop/run-in-session.sh
                     bash ${CMAKE_CURRENT_LIST_DIR}/with-notification-daemon.sh
                     $<TARGET_FILE:tidewell_notification_tests> --gtest_filter=${filter})
    # GTK keeps process-lifetime allocations that the leak checker would report; one X server
    # at a time (see tests/desktop).
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                         RESOURCE_LOCK tidewell_x_display)
  endforeach()
endif()
