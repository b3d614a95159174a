# The loopback test host (the page and the same dispatcher over HTTP on 127.0.0.1, for browser
# tests), the seed program that fills a mail.db for them, and the command contract that runs
# both in-process and against the host. Built with the tests only; never installed.
if(TIDEWELL_DESKTOP)
  add_library(tidewell_test_host_support STATIC ${CMAKE_CURRENT_LIST_DIR}/seed.cpp
                                                ${CMAKE_CURRENT_LIST_DIR}/recording_facilities.cpp)
  target_include_directories(tidewell_test_host_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tidewell_test_host_support PUBLIC tidewell_commands)

  add_library(tidewell_command_contract STATIC ${CMAKE_CURRENT_LIST_DIR}/contract.cpp)
  target_link_libraries(tidewell_command_contract PUBLIC tidewell_test_host_support GTest::gtest
                        PRIVATE nlohmann_json::nlohmann_json)
  target_link_libraries(tidewell_command_tests PRIVATE tidewell_command_contract)

  add_executable(tidewell_seed ${CMAKE_CURRENT_LIST_DIR}/seed_main.cpp)
  target_link_libraries(tidewell_seed PRIVATE tidewell_test_host_support)
endif()
