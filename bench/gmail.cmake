# gmail_bench talks to the scriptable HTTPS peer of the tests (it starts one when
# TIDEWELL_PEERS_DIR is not set), through the tests' helper library.
if(TARGET gmail_bench)
  include(${CMAKE_SOURCE_DIR}/tests/servers/tests.cmake)
  target_link_libraries(gmail_bench PRIVATE tidewell_test_peers)
  target_compile_definitions(gmail_bench PRIVATE TIDEWELL_PEERS_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/servers")
endif()
