# The desktop program, on a private X server (Xvfb) and D-Bus session: the asset table and
# policy, the window and its page in WebKitGTK, and the program launched as a user would.
if(TIDEWELL_DESKTOP)
  add_executable(tidewell_desktop_tests ${CMAKE_CURRENT_LIST_DIR}/assets_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/bridge_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/compositing_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/facilities_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/facilities_session_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/rebuild_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/setup_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/shell_tests.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/startup_keyring_tests.cpp)
  target_include_directories(tidewell_desktop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(tidewell_desktop_tests PRIVATE
    TIDEWELL_PAGE_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}/../../web/e2e")
  tidewell_test_pch(tidewell_desktop_tests)
  target_link_libraries(tidewell_desktop_tests PRIVATE tidewell_desktop tidewell_page tidewell_test_host_support
                        GTest::gtest SQLite::SQLite3
                        PkgConfig::BROTLI OpenSSL::Crypto)
  set(session ${CMAKE_CURRENT_LIST_DIR}/run-in-session.sh)
  set(desktop_cases
      "desktop_assets=EmbeddedAssets.*:AssetTable.*:ApplicationContext.*"
      "desktop_index_rebuild=RebuildTest.*"
      "desktop_setup=SetupDataFolder.*"
      "desktop_startup_keyring=StartupKeyring.*"
      "desktop_compositing=Compositing.*"
      "desktop_bridge_text=BridgeText.*"
      "desktop_facilities=WindowFacilities.*"
      "desktop_facilities_session=WindowFacilitiesSession.*"
      "desktop_window=ShellTest.WindowPagePolicyAndSnapshot:ShellTest.LatinTextFaceComesWithTheStyleSheet"
      "desktop_damaged_store=ShellTest.ADamagedStoreIsShownInTheWindowAndTryAgainOpensItOnceMended:ShellTest.AFolderInPlaceOfTheWriteAheadLogIsNamedInTheWindowAndTryAgainOpensOnceMoved"
      "desktop_bridge_frames=ShellTest.BridgeAnswersOnlyOurTopLevelPage:ShellTest.ACallLeavesWhileThePagesScriptStillRuns"
      "desktop_page_events=ShellTest.PageListensOnlyToItsEventsAndReceivesThem"
      "desktop_view_on_screen=ShellTest.ViewOfAPageWithoutStyleSheetIsShownOnceItHasLoaded:ShellTest.AStyleSheetAskedForLateStillComesAtOnce"
      "desktop_navigation_data_folder=ShellTest.NavigationAwayIsRefusedAndDataFolderIsPrivate"
      "desktop_window_close=ShellTest.ClosingTheWindowLetsGoOfItAndItsView"
      "desktop_window_keys=ShellTest.KeysTypedAsTheWindowShowsReachThePage:ShellTest.KeysTellThePageWhenTheyWereTyped"
      "desktop_message_frame=ShellTest.HostileMessageInTheReadingPaneStaysInItsFrame:ShellTest.MessageFrameRunsNoScriptOfItsOwn"
      "desktop_message_frame_wall=ShellTest.ScriptsOfALetterReachNoCommandEvenWithoutSanitiserAndPolicies:ShellTest.ALetterThatTakesTheFocusGetsNoneOfTheUsersTyping:ShellTest.TypingIntoAFieldInsideALettersShadowRootRunsNoShortcut"
      "desktop_context_menu=ShellTest.ContextMenuCopiesOverThePageAndMessagesAndEditsInFields")
  set(desktop_tests "")
  foreach(entry ${desktop_cases})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 filter)
    add_test(NAME ${name} COMMAND bash ${session} $<TARGET_FILE:tidewell_desktop_tests> --gtest_filter=${filter})
    list(APPEND desktop_tests ${name})
  endforeach()
  add_test(NAME desktop_launch COMMAND bash ${session} bash ${CMAKE_CURRENT_LIST_DIR}/launch_test.sh
                                       $<TARGET_FILE:tidewell>)
  list(APPEND desktop_tests desktop_launch)
  # GTK and WebKit keep process-lifetime allocations that the leak checker would report.
  # xvfb-run -a picks the first free display number without a lock of its own: two of these
  # starting together can both take :99, and one then "cannot open display". One at a time.
  set_tests_properties(${desktop_tests} PROPERTIES TIMEOUT 180 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} RESOURCE_LOCK tidewell_x_display)
endif()
